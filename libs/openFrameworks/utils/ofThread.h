#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// A class that owns one thread of its own: subclasses put the thread's work
// in threadedFunction and poll isThreadRunning() to know when to stop.
//
// The running flag is the only state shared with the thread; it is atomic so
// the thread can read it while the owner clears it. A subclass whose
// threadedFunction touches its own members must join (waitForThread) in its
// own destructor: by the time ~ofThread runs, those members are gone. The base
// destructor still joins as a last resort so no thread outlives its object.
class ofThread {
public:
    ofThread() = default;
    virtual ~ofThread();
    ofThread(const ofThread&) = delete;
    ofThread& operator=(const ofThread&) = delete;

    // Starts threadedFunction on a new thread; does nothing while one runs.
    // mutexBlocks chooses whether lock() waits for the mutex or only tries it.
    void startThread(bool mutexBlocks = true);
    // Asks the thread to stop: clears the running flag, nothing more.
    void stopThread();
    bool isThreadRunning() const;
    // Joins the thread (after stopping it, unless told not to). With a
    // timeout in milliseconds it waits at most that long and leaves a thread
    // that has not finished running; -1 waits for as long as it takes.
    void waitForThread(bool callStopThread = true, long milliseconds = -1);
    bool isCurrentThread() const;

    // Returns whether the mutex was taken (always true when mutexBlocks).
    bool lock();
    void unlock();

protected:
    virtual void threadedFunction() {}
    // The thread body: runs threadedFunction, then clears the running flag.
    virtual void run();

    std::mutex mutex;

private:
    void join(long milliseconds);

    std::thread thread;
    // Set by the thread itself: it may run before `thread` is assigned.
    std::atomic<std::thread::id> threadId{};
    std::atomic<bool> threadRunning{false};
    std::atomic<bool> threadDone{true};
    bool mutexBlocks = true;
};
