#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class JsonArray;

// One JSON object written on one line, as the command line's --json lines and the records of the
// command line and the page carry it: members in the order they were first set, "key": value,
// separated by ", ". Setting a key again replaces its value in place.
//
// Strings are taken as UTF-8 and written with every character outside printable ASCII as \uXXXX
// (a surrogate pair above U+FFFF), and with \a, \b, \f, \t, \r, \n, \" and \\ for those
// characters; text ends at its first NUL. Bytes that are not UTF-8 are read leniently rather than
// refused, the same way the tool's lines have always read them, so that scripts see the lines
// they always saw.
class JsonObject final
{
public:
    JsonObject& setString (const std::string& key, const std::string& text);
    JsonObject& setNumber (const std::string& key, std::int64_t number);
    JsonObject& setBool (const std::string& key, bool value);
    JsonObject& setObject (const std::string& key, const JsonObject& object);
    JsonObject& setArray (const std::string& key, const JsonArray& array);

    std::string toString() const;

private:
    JsonObject& put (const std::string& key, std::string written);

    // Each key with its value already written as JSON.
    std::vector<std::pair<std::string, std::string>> members;
};

// A JSON array of objects, written on one line as [a, b].
class JsonArray final
{
public:
    JsonArray& add (const JsonObject& object);

    std::string toString() const;

private:
    std::vector<std::string> elements;
};
