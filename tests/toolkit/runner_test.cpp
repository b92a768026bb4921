#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "RunnerFixture.h"

namespace {

// Records every call the runner makes, in order.
class RecordingApp : public ofBaseApp {
public:
    explicit RecordingApp(std::vector<std::string>& journal, int exitAfterUpdates = -1)
        : journal(journal), exitAfterUpdates(exitAfterUpdates) {}
    ~RecordingApp() override { journal.push_back("destroyed"); }
    void setup() override { journal.push_back("setup"); }
    void update() override {
        journal.push_back("update");
        if (--exitAfterUpdates == 0) std::raise(SIGUSR1);
    }
    void draw() override { journal.push_back("draw"); }
    void exit() override { journal.push_back("exit"); }
    void keyPressed(int key) override { journal.push_back("key " + std::to_string(key)); }
    void keyReleased(int key) override { journal.push_back("release " + std::to_string(key)); }
    void mousePressed(int x, int y, int b) override { journal.push_back(mouse("pressed", x, y, b)); }
    void mouseDragged(int x, int y, int b) override { journal.push_back(mouse("dragged", x, y, b)); }
    void mouseReleased(int x, int y, int b) override { journal.push_back(mouse("released", x, y, b)); }
    void mouseMoved(int x, int y) override { journal.push_back(mouse("moved", x, y, 0)); }

private:
    static std::string mouse(const char* what, int x, int y, int b) {
        return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(b);
    }
    std::vector<std::string>& journal;
    int exitAfterUpdates;
};

// The exit event comes before the application is destroyed.
struct ExitWatcher {
    std::vector<std::string>* journal;
    void onExit(ofEventArgs&) { journal->push_back("exit event"); }
};

// Between frames the loop sleeps: a wake from another thread ends the sleep
// (here the idle period is a minute, so only the wake can), wakes asked for
// before the wait fold into one, and ofExit ends it within the idle period.
TEST(Runner, TheWaitForWorkEndsOnAWakeFromAnyThread) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> journal;
    ofSetupOpenGL(200, 100, OF_WINDOW);
    ASSERT_TRUE(ofAppRunnerStart(new RecordingApp(journal)));
    ofAppRunnerSetIdlePeriod(60000);
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        std::thread waker([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ofAppRunnerWake();
        });
        ofAppRunnerWaitForWork();
        waker.join();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the wake did not end the wait";
        ASSERT_TRUE(ofAppRunnerStepFrame());
    }
    ofAppRunnerWake();
    ofAppRunnerWake();
    const auto beforeBoth = Clock::now();
    ofAppRunnerWaitForWork();  // takes both: ends on them, not on the minute's idle period...
    EXPECT_LT(Clock::now() - beforeBoth, std::chrono::seconds(30)) << "the wakes did not end the wait";
    ofAppRunnerSetIdlePeriod(50);
    const auto start = Clock::now();
    ofAppRunnerWaitForWork();  // ...and leaves nothing asked: the idle period
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50)) << "a wake was left for the next wait";
    ofAppRunnerSetIdlePeriod(60000);
    ofExit();
    ofAppRunnerWaitForWork();  // returns at once: the run is ending
    EXPECT_FALSE(ofAppRunnerStepFrame());
    ofAppRunnerSetIdlePeriod(100);
    ofAppRunnerFinish();
}

// A wake that comes at once after a frame began is answered a 60th of a
// second after that start, not at once: cameras waking the loop for each of
// their frames draw the window at most at a display's refresh rate.
TEST(Runner, WakesAreAnsweredAtMostSixtyTimesASecond) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> journal;
    ofSetupOpenGL(200, 100, OF_WINDOW);
    ASSERT_TRUE(ofAppRunnerStart(new RecordingApp(journal)));
    ofAppRunnerSetIdlePeriod(60000);
    for (int frame = 0; frame < 5; ++frame) {
        const auto beforeFrame = Clock::now();
        ASSERT_TRUE(ofAppRunnerStepFrame());
        ofAppRunnerWake();
        ofAppRunnerWaitForWork();
        EXPECT_GE(Clock::now() - beforeFrame, std::chrono::microseconds(16667)) << "frame " << frame;
    }
    ofAppRunnerSetIdlePeriod(100);
    ofAppRunnerFinish();
}

TEST(Runner, SteppingRunsSetupFramesInputAndExitInOrder) {
    std::vector<std::string> journal;
    ExitWatcher watcher{&journal};
    ofAddListener(ofEvents().exit, &watcher, &ExitWatcher::onExit, OF_EVENT_ORDER_BEFORE_APP);
    ofSetupOpenGL(200, 100, OF_WINDOW);
    ASSERT_TRUE(ofAppRunnerStart(new RecordingApp(journal)));
    EXPECT_EQ(ofGetFrameNum(), 0u);
    ASSERT_TRUE(ofAppRunnerStepFrame());
    ofAppRunnerSendKey('g');
    ofAppRunnerSendKey('M');
    ofAppRunnerSendMouse(ofMouseEventArgs::Pressed, 12, 34, 0);
    ofAppRunnerSendMouse(ofMouseEventArgs::Dragged, 15, 34, 0);
    ofAppRunnerSendMouse(ofMouseEventArgs::Released, 15, 34, 0);
    ofAppRunnerSendMouse(ofMouseEventArgs::Moved, 1, 2);
    ASSERT_TRUE(ofAppRunnerStepFrame());
    EXPECT_EQ(ofGetFrameNum(), 2u);
    ofAppRunnerFinish();
    ofRemoveListener(ofEvents().exit, &watcher, &ExitWatcher::onExit, OF_EVENT_ORDER_BEFORE_APP);
    const std::vector<std::string> expected = {
        "setup",       "update",         "draw",          "key 103",       "release 103",
        "key 77",      "release 77",     "pressed 12,34 0", "dragged 15,34 0", "released 15,34 0",
        "moved 1,2 0", "update",         "draw",          "exit event",    "exit",
        "destroyed"};
    EXPECT_EQ(journal, expected);
    EXPECT_FALSE(ofAppRunnerStepFrame()) << "no application after finishing";
}

TEST(Runner, RunAppEndsOnExitFromASignalHandlerAndReturnsZero) {
    std::vector<std::string> journal;
    auto previous = std::signal(SIGUSR1, [](int) { ofExit(); });
    ofSetupOpenGL(200, 100, OF_WINDOW);
    const int status = ofRunApp(new RecordingApp(journal, 3));
    std::signal(SIGUSR1, previous);
    EXPECT_EQ(status, 0);
    // The frame that asked for the exit still finishes; no frame follows it.
    const std::vector<std::string> expected = {"setup", "update", "draw", "update", "draw",
                                               "update", "draw", "exit", "destroyed"};
    EXPECT_EQ(journal, expected);
}

TEST(Runner, ListenersAroundTheAppAreToldInPriorityOrder) {
    std::vector<std::string> journal;
    struct Listener {
        std::vector<std::string>* journal;
        std::string name;
        void onKey(ofKeyEventArgs& e) { journal->push_back(name + " " + std::to_string(e.key)); }
    } before{&journal, "before"}, after{&journal, "after"};
    ofAddListener(ofEvents().keyPressed, &before, &Listener::onKey, OF_EVENT_ORDER_BEFORE_APP);
    ofAddListener(ofEvents().keyPressed, &after, &Listener::onKey, OF_EVENT_ORDER_AFTER_APP);
    ofSetupOpenGL(200, 100, OF_WINDOW);
    ASSERT_TRUE(ofAppRunnerStart(new RecordingApp(journal)));
    journal.clear();
    ofAppRunnerSendKey('s');
    ofAppRunnerFinish();
    ofRemoveListener(ofEvents().keyPressed, &before, &Listener::onKey, OF_EVENT_ORDER_BEFORE_APP);
    ofRemoveListener(ofEvents().keyPressed, &after, &Listener::onKey, OF_EVENT_ORDER_AFTER_APP);
    const std::vector<std::string> expected = {"before 115", "key 115", "after 115", "release 115", "exit",
                                               "destroyed"};
    EXPECT_EQ(journal, expected);
}

}  // namespace
