#pragma once
// Wakes the window loop from a thread of its own. Posting the wake-up is a
// call into the display connection (an X event and a flush, under Xlib's
// lock, which the window's thread holds while it draws and swaps), and the
// threads that ask for one (a camera's frame thread, the OSC receiver) must
// never wait for a slow or stuck display: asking only raises a flag here.

#include <condition_variable>
#include <mutex>
#include <thread>

class ofAppWaker {
public:
    ~ofAppWaker() { stop(); }
    // Owner's thread only (the window's): start once the window exists, stop
    // before it closes.
    void start();
    void stop();
    // Any thread; never blocks on the display. Requests while the waker is
    // stopped are dropped.
    void request();

private:
    void run();

    std::mutex mutex;
    std::condition_variable requested;
    bool pending = false;    // guarded by mutex
    bool stopping = false;   // guarded by mutex
    std::thread thread;      // owner's thread only
};
