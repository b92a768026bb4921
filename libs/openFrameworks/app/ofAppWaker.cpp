#include "ofAppWaker.h"

#include "ofAppGLFWWindow.h"

void ofAppWaker::start() {
    if (thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = false;
        stopping = false;
    }
    thread = std::thread([this] { run(); });
}

void ofAppWaker::stop() {
    if (!thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    requested.notify_one();
    thread.join();
}

void ofAppWaker::request() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = true;
    }
    requested.notify_one();
}

// The lock is never held while posting, so a request waits at most for
// another request, never for the display.
void ofAppWaker::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        requested.wait(lock, [this] { return pending || stopping; });
        if (stopping) return;
        pending = false;
        lock.unlock();
        ofAppGLFWWindow::postEmptyEvent();
        lock.lock();
    }
}
