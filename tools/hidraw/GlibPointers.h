#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

// GLib's objects, strings and errors held by std::unique_ptr, so that every path out of a function
// gives them back.
namespace hidraw
{

struct GObjectUnref
{
    void operator() (gpointer object) const { g_object_unref (object); }
};

struct GFreeDeleter
{
    void operator() (gpointer memory) const { g_free (memory); }
};

struct GErrorDeleter
{
    void operator() (GError* error) const { g_error_free (error); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The message of an error a call left behind, or "?" when it left none.
inline std::string errorText (const GErrorPtr& error)
{
    return error != nullptr && error->message != nullptr ? error->message : "?";
}

} // namespace hidraw
