#pragma once

// The runner's stand-in for a window when the program runs without one: no
// window system, no OpenGL. It only gives the loop something to sleep on that
// wakes for the same reasons a window's event wait does, and that a signal
// handler may also wake, so a stop asked by a signal is seen at once.
class ofAppNoWindow {
public:
    // Sleeps until postEmptyEvent is called or the timeout passes.
    static void waitEvents(double timeoutSeconds);
    // Ends a waitEvents in progress (or the next one); any thread, and safe
    // from a signal handler.
    static void postEmptyEvent();
};
