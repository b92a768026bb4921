#include "ofAppRunner.h"

#include <csignal>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "ofAppGLFWWindow.h"
#include "ofAppNoWindow.h"
#include "ofAppWaker.h"
#include "ofGraphics.h"
#include "ofLog.h"

namespace {
// Signal handlers may call ofExit, so the flag is a lock-free atomic.
std::atomic<bool> exitRequested{false};
// Set by ofAppRunnerWake, taken by the wait for work.
std::atomic<bool> wakeRequested{false};
// Set by window input (on the main thread, inside the wait), taken likewise.
std::atomic<bool> inputArrived{false};
// Wakes are answered at most at a display's refresh rate: cameras each
// waking the loop for every frame would otherwise draw the window for each.
constexpr std::chrono::microseconds kShortestWokenFrame{16667};
std::atomic<int> idlePeriodMs{100};
std::atomic<bool> sleeping{false};
static_assert(std::atomic<bool>::is_always_lock_free, "ofExit must be async-signal-safe");

// Hands the core events to the application at the application's priority, so
// listeners registered before or after the app are told in their order.
class AppForwarder {
public:
    ofBaseApp* app = nullptr;

    void onSetup(ofEventArgs&) { app->setup(); }
    void onUpdate(ofEventArgs&) { app->update(); }
    void onDraw(ofEventArgs&) { app->draw(); }
    void onExit(ofEventArgs&) { app->exit(); }
    void onKeyPressed(ofKeyEventArgs& e) { app->keyPressed(e.key); }
    void onKeyReleased(ofKeyEventArgs& e) { app->keyReleased(e.key); }
    void onMouseMoved(ofMouseEventArgs& e) { app->mouseMoved(int(e.x), int(e.y)); }
    void onMouseDragged(ofMouseEventArgs& e) { app->mouseDragged(int(e.x), int(e.y), e.button); }
    void onMousePressed(ofMouseEventArgs& e) { app->mousePressed(int(e.x), int(e.y), e.button); }
    void onMouseReleased(ofMouseEventArgs& e) { app->mouseReleased(int(e.x), int(e.y), e.button); }
    void onResized(ofResizeEventArgs& e) { app->windowResized(e.width, e.height); }

    template <class Apply>
    void forEachSubscription(Apply apply) {
        ofCoreEvents& ev = ofEvents();
        apply(ev.setup, &AppForwarder::onSetup);
        apply(ev.update, &AppForwarder::onUpdate);
        apply(ev.draw, &AppForwarder::onDraw);
        apply(ev.exit, &AppForwarder::onExit);
        apply(ev.keyPressed, &AppForwarder::onKeyPressed);
        apply(ev.keyReleased, &AppForwarder::onKeyReleased);
        apply(ev.mouseMoved, &AppForwarder::onMouseMoved);
        apply(ev.mouseDragged, &AppForwarder::onMouseDragged);
        apply(ev.mousePressed, &AppForwarder::onMousePressed);
        apply(ev.mouseReleased, &AppForwarder::onMouseReleased);
        apply(ev.windowResized, &AppForwarder::onResized);
    }
    void subscribe() {
        forEachSubscription([this](auto& event, auto method) { ofAddListener(event, this, method, OF_EVENT_ORDER_APP); });
    }
    void unsubscribe() {
        forEachSubscription(
            [this](auto& event, auto method) { ofRemoveListener(event, this, method, OF_EVENT_ORDER_APP); });
    }
};

struct RunnerState {
    AppForwarder forwarder;
    // Set by ofSetupNoWindow, cleared by ofSetupOpenGL; main thread only.
    bool windowless = false;
    ofAppWaker waker;
    bool verticalSync = true;
    uint64_t frameNum = 0;
    float frameRate = 0;
    std::chrono::steady_clock::time_point lastFrame;
    std::chrono::steady_clock::time_point lastFrameStart;
};

RunnerState& runner() {
    static RunnerState s;
    return s;
}

void sendKey(ofEvent<ofKeyEventArgs>& event, int key) {
    ofKeyEventArgs args;
    args.key = key;
    event.notify(args);
}

void measureFrameRate() {
    RunnerState& r = runner();
    const auto now = std::chrono::steady_clock::now();
    if (r.frameNum > 0) {
        const float seconds = std::chrono::duration<float>(now - r.lastFrame).count();
        if (seconds > 0) r.frameRate = r.frameRate == 0 ? 1 / seconds : 0.9f * r.frameRate + 0.1f / seconds;
    }
    r.lastFrame = now;
}

ofAppGLFWWindow::Callbacks windowCallbacks() {
    ofAppGLFWWindow::Callbacks c;
    c.keyPressed = [](int key) {
        inputArrived.store(true);
        sendKey(ofEvents().keyPressed, key);
    };
    c.keyReleased = [](int key) {
        inputArrived.store(true);
        sendKey(ofEvents().keyReleased, key);
    };
    c.mouseMoved = [](float x, float y, int held) {
        inputArrived.store(true);
        if (held >= 0)
            ofAppRunnerSendMouse(ofMouseEventArgs::Dragged, x, y, held);
        else
            ofAppRunnerSendMouse(ofMouseEventArgs::Moved, x, y, 0);
    };
    c.mouseButton = [](float x, float y, int button, bool pressed) {
        inputArrived.store(true);
        ofAppRunnerSendMouse(pressed ? ofMouseEventArgs::Pressed : ofMouseEventArgs::Released, x, y, button);
    };
    c.resized = [](int width, int height) {
        inputArrived.store(true);
        ofResizeEventArgs args;
        args.width = width;
        args.height = height;
        ofEvents().windowResized.notify(args);
    };
    return c;
}
}  // namespace

void ofSetupNoWindow() {
    ofGetMainWindow().close();
    runner().windowless = true;
}

bool ofAppRunnerHasWindow() { return !runner().windowless; }

void ofSetupOpenGL(int width, int height, ofWindowMode) {
    runner().windowless = false;
    if (!ofGetMainWindow().open(width, height, runner().verticalSync))
        ofLogFatalError("ofAppRunner") << "could not open a " << width << "x" << height << " OpenGL window";
}

void ofExit(int) {
    exitRequested.store(true);
    // A window's wake is not safe from a signal handler; the idle period
    // bounds how late a window's loop notices.
    ofAppNoWindow::postEmptyEvent();
}

void ofSetVerticalSync(bool sync) {
    runner().verticalSync = sync;
    ofGetMainWindow().setVerticalSync(sync);
}

void ofSetWindowShape(int width, int height) { ofGetMainWindow().setShape(width, height); }
void ofSetWindowTitle(const std::string& title) { ofGetMainWindow().setTitle(title.c_str()); }
int ofGetWidth() { return ofGetMainWindow().width(); }
int ofGetHeight() { return ofGetMainWindow().height(); }
int ofGetWindowWidth() { return ofGetWidth(); }
int ofGetWindowHeight() { return ofGetHeight(); }
uint64_t ofGetFrameNum() { return runner().frameNum; }
float ofGetFrameRate() { return runner().frameRate; }

namespace {
bool closeRequested() { return !runner().windowless && ofGetMainWindow().closeRequested(); }

void waitEvents(double timeoutSeconds) {
    if (runner().windowless) ofAppNoWindow::waitEvents(timeoutSeconds);
    else ofGetMainWindow().waitEvents(timeoutSeconds);
}
}  // namespace

bool ofAppRunnerStart(ofBaseApp* app) {
    RunnerState& r = runner();
    ofAppGLFWWindow& window = ofGetMainWindow();
    if (!r.windowless && !window.isOpen()) {
        ofLogFatalError("ofAppRunner") << "no window: call ofSetupOpenGL before running an application";
        delete app;
        return false;
    }
    exitRequested.store(false);
    r.frameNum = 0;
    r.frameRate = 0;
    r.forwarder.app = app;
    r.forwarder.subscribe();
    if (!r.windowless) {
        window.setCallbacks(windowCallbacks());
        r.waker.start();
        window.makeCurrent();
        ofGraphicsReset();
        int fbWidth = 0, fbHeight = 0;
        window.framebufferSize(fbWidth, fbHeight);
        ofGraphicsBeginFrame(fbWidth, fbHeight);
    }
    ofEventArgs args;
    ofEvents().setup.notify(args);
    return true;
}

bool ofAppRunnerStepFrame() {
    RunnerState& r = runner();
    ofAppGLFWWindow& window = ofGetMainWindow();
    if (!r.forwarder.app) return false;
    if (!r.windowless) window.pollEvents();
    if (exitRequested.load() || closeRequested()) return false;
    r.lastFrameStart = std::chrono::steady_clock::now();
    ofEventArgs args;
    if (r.windowless) {
        ofEvents().update.notify(args);
    } else {
        window.makeCurrent();
        int fbWidth = 0, fbHeight = 0;
        window.framebufferSize(fbWidth, fbHeight);
        ofGraphicsBeginFrame(fbWidth, fbHeight);
        ofEvents().update.notify(args);
        ofEvents().draw.notify(args);
        window.swapBuffers();
    }
    measureFrameRate();
    ++r.frameNum;
    return true;
}

void ofAppRunnerSetIdlePeriod(int milliseconds) { idlePeriodMs.store(milliseconds > 0 ? milliseconds : 1); }

void ofAppRunnerWake() {
    // One empty event per batch of wakes: the flag is only raised again once
    // the loop has taken it.
    // Both, so that this thread need not know whether the loop has a window:
    // the eventfd never blocks, and the window's wake is posted by the waker.
    if (!wakeRequested.exchange(true)) {
        ofAppNoWindow::postEmptyEvent();
        runner().waker.request();
    }
}

void ofAppRunnerWaitForWork() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point lastFrame = runner().lastFrameStart;
    const auto deadline = Clock::now() + std::chrono::milliseconds(idlePeriodMs.load());
    const auto earliestWoken = lastFrame + kShortestWokenFrame;
    for (;;) {
        if (exitRequested.load() || closeRequested()) return;
        if (inputArrived.exchange(false)) return;
        const auto now = Clock::now();
        const bool woken = wakeRequested.load();
        if (woken && now >= earliestWoken) {
            wakeRequested.store(false);
            return;
        }
        if (now >= deadline) return;
        // An empty event left from a wake already taken returns early: the
        // loop then waits again for what is left.
        const auto until = woken ? std::min(earliestWoken, deadline) : deadline;
        sleeping.store(true);
        waitEvents(std::chrono::duration<double>(until - now).count());
        sleeping.store(false);
    }
}

bool ofAppRunnerIsSleeping() { return sleeping.load(); }

void ofAppRunnerSendKey(int key) {
    sendKey(ofEvents().keyPressed, key);
    sendKey(ofEvents().keyReleased, key);
}

void ofAppRunnerSendMouse(ofMouseEventArgs::Type type, float x, float y, int button) {
    ofMouseEventArgs args;
    args.type = type;
    args.x = x;
    args.y = y;
    args.button = button;
    ofCoreEvents& ev = ofEvents();
    switch (type) {
        case ofMouseEventArgs::Pressed: ev.mousePressed.notify(args); break;
        case ofMouseEventArgs::Released: ev.mouseReleased.notify(args); break;
        case ofMouseEventArgs::Dragged: ev.mouseDragged.notify(args); break;
        case ofMouseEventArgs::Moved: ev.mouseMoved.notify(args); break;
    }
}

void ofAppRunnerFinish() {
    RunnerState& r = runner();
    if (!r.forwarder.app) return;
    ofGetMainWindow().makeCurrent();
    ofEvents().notifyExit();
    r.forwarder.unsubscribe();
    // The application may own textures: delete it while its context still exists.
    delete r.forwarder.app;
    r.forwarder.app = nullptr;
    r.waker.stop();
    ofGetMainWindow().setCallbacks({});
    ofGetMainWindow().close();
}

namespace {
void exitOnSignal(int) { ofExit(); }
}  // namespace

int ofRunApp(ofBaseApp* app) {
    // Ctrl-C and a polite kill end the run the way closing the window does,
    // so the exit event still stops the cameras and everything is released.
    std::signal(SIGINT, exitOnSignal);
    std::signal(SIGTERM, exitOnSignal);
    if (!ofAppRunnerStart(app)) return 1;
    while (ofAppRunnerWaitForWork(), ofAppRunnerStepFrame()) {
    }
    ofAppRunnerFinish();
    return 0;
}
