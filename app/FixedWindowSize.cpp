#include "app/FixedWindowSize.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>

namespace
{
// Keeps the window at the size it had when pinned, with min = max = that size in its size hints.
// The framework rewrites the hints with a plain size hint whenever it places the window, at
// start-up and later from its repaint timer, without telling us; and under load it can take a
// stale geometry from the server (the 128 x 128 it creates windows with) for the window's own.
// So size and hints are checked on a slow timer and restored when lost.
// Owned by itself: it lives exactly as long as the window it watches.
class SizeHintKeeper final : private juce::ComponentListener,
                             private juce::Timer
{
public:
    explicit SizeHintKeeper (juce::Component& window)
        : watched (window),
          fixedSize (window.getWidth(), window.getHeight()),
          display (XOpenDisplay (nullptr)) // our own connection: the framework's is private to it
    {
        window.addComponentListener (this);
        startTimer (checkIntervalMs);
    }

private:
    static constexpr int checkIntervalMs = 250;

    ~SizeHintKeeper() override
    {
        stopTimer();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    void timerCallback() override
    {
        auto* peer = watched.getPeer();
        if (display == nullptr || peer == nullptr)
            return;

        if (watched.getWidth() != fixedSize.x || watched.getHeight() != fixedSize.y)
            watched.setSize (fixedSize.x, fixedSize.y);

        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        const auto bounds = juce::Rectangle<int> (fixedSize.x, fixedSize.y) * peer->getPlatformScaleFactor();
        const int width = bounds.getWidth(), height = bounds.getHeight();

        XSizeHints* hints = XAllocSizeHints();
        if (hints == nullptr)
            return;

        long supplied = 0;
        const bool pinned = XGetWMNormalHints (display, window, hints, &supplied) != 0
                            && (hints->flags & (PMinSize | PMaxSize)) == (PMinSize | PMaxSize)
                            && hints->min_width == width && hints->max_width == width && hints->min_height == height
                            && hints->max_height == height;
        if (! pinned)
        {
            hints->flags |= PSize | PMinSize | PMaxSize;
            hints->width = hints->min_width = hints->max_width = width;
            hints->height = hints->min_height = hints->max_height = height;
            XSetWMNormalHints (display, window, hints);
            XFlush (display);
        }

        XFree (hints);
    }

    void componentBeingDeleted (juce::Component& window) override
    {
        window.removeComponentListener (this);
        delete this;
    }

    juce::Component& watched;
    juce::Point<int> fixedSize;
    Display* display;
};
} // namespace
#endif

void pinNativeWindowSize (juce::Component& topLevelWindow)
{
#if JUCE_LINUX || JUCE_BSD
    new SizeHintKeeper (topLevelWindow);
#else
    juce::ignoreUnused (topLevelWindow);
#endif
}
