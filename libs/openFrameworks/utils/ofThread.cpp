#include "ofThread.h"

#include <chrono>

ofThread::~ofThread() {
    // Last resort: a subclass should already have joined (see the header).
    stopThread();
    join(-1);
}

void ofThread::startThread(bool blocks) {
    if (threadRunning) return;
    join(-1);  // reap a thread that ended on its own before starting anew
    mutexBlocks = blocks;
    threadDone = false;
    threadRunning = true;
    thread = std::thread([this] { run(); });
}

void ofThread::run() {
    threadId = std::this_thread::get_id();
    threadedFunction();
    threadRunning = false;
    threadId = std::thread::id();
    threadDone = true;
}

void ofThread::stopThread() { threadRunning = false; }

bool ofThread::isThreadRunning() const { return threadRunning; }

void ofThread::waitForThread(bool callStopThread, long milliseconds) {
    if (callStopThread) stopThread();
    join(milliseconds);
}

bool ofThread::isCurrentThread() const { return threadId == std::this_thread::get_id(); }

bool ofThread::lock() {
    if (mutexBlocks) {
        mutex.lock();
        return true;
    }
    return mutex.try_lock();
}

void ofThread::unlock() { mutex.unlock(); }

void ofThread::join(long milliseconds) {
    if (!thread.joinable() || isCurrentThread()) return;
    if (milliseconds >= 0) {
        // std::thread has no timed join: poll the done flag, then join only
        // a thread that has finished, so the wait stays bounded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!threadDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!threadDone) return;
    }
    thread.join();
}
