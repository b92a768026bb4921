// ofThread, the base of the grabber's pump: its running flag, its joins and
// its mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ofThread.h"

namespace {

// Loops until stopped, counting passes; can be told to end on its own or to
// block until released.
class Worker : public ofThread {
public:
    ~Worker() override { waitForThread(); }

    std::atomic<int> passes{0};
    std::atomic<bool> endOnOwn{false};
    std::atomic<bool> sawItselfCurrent{false};
    std::atomic<bool> returned{false};  // set as threadedFunction's last act

    void hold() { std::lock_guard<std::mutex> l(gate); held = true; }
    void release() {
        { std::lock_guard<std::mutex> l(gate); held = false; }
        opened.notify_all();
    }
    bool waitForPasses(int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (passes < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

protected:
    void threadedFunction() override {
        sawItselfCurrent = isCurrentThread();
        while (isThreadRunning() && !endOnOwn) {
            std::unique_lock<std::mutex> l(gate);
            opened.wait(l, [this] { return !held; });
            ++passes;
        }
        returned = true;
    }

private:
    std::mutex gate;
    std::condition_variable opened;
    bool held = false;
};

TEST(OfThread, RunsUntilStoppedAndJoins) {
    Worker w;
    EXPECT_FALSE(w.isThreadRunning());
    w.startThread();
    EXPECT_TRUE(w.isThreadRunning());
    ASSERT_TRUE(w.waitForPasses(3));
    EXPECT_FALSE(w.isCurrentThread());
    w.waitForThread();
    // A join returns only once the thread's work has: a wait that merely
    // cleared the flag would find it still in a pass.
    EXPECT_TRUE(w.returned) << "waitForThread returned before the thread did";
    EXPECT_FALSE(w.isThreadRunning());
    EXPECT_TRUE(w.sawItselfCurrent);
}

TEST(OfThread, TheFlagClearsWhenTheWorkEndsOnItsOwn) {
    Worker w;
    w.endOnOwn = true;
    w.startThread();
    w.waitForThread(false);  // joins without asking it to stop
    EXPECT_FALSE(w.isThreadRunning());
    w.endOnOwn = false;
    w.startThread();  // a finished thread can be started again
    ASSERT_TRUE(w.waitForPasses(1));
    EXPECT_TRUE(w.isThreadRunning());
}

TEST(OfThread, ATimedWaitLeavesABlockedThreadRunning) {
    Worker w;
    w.hold();
    w.startThread();
    w.waitForThread(true, 20);  // the thread is blocked in its pass: the wait gives up
    EXPECT_EQ(w.passes, 0);
    w.release();
    w.waitForThread();
    EXPECT_TRUE(w.returned);
    EXPECT_FALSE(w.isThreadRunning());
}

TEST(OfThread, StopOnlyClearsTheFlag) {
    Worker w;
    w.hold();
    w.startThread();
    w.stopThread();
    EXPECT_FALSE(w.isThreadRunning());
    w.release();
    w.waitForThread(false);
}

TEST(OfThread, LockTakesTheMutexAndTryLocksWhenNotBlocking) {
    Worker blocking, trying;
    EXPECT_TRUE(blocking.lock());
    blocking.unlock();
    trying.startThread(false);
    EXPECT_TRUE(trying.lock());
    std::atomic<bool> second{true};
    std::thread other([&] { second = trying.lock(); });
    other.join();
    EXPECT_FALSE(second) << "a non-blocking lock gives up on a held mutex";
    trying.unlock();
}

}  // namespace
