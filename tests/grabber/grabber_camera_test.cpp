// The grabber driving emulated cameras through the real driver and the real
// libusb: set-up and its refusals, the frame handoff, device listing, the
// controls, close and exit, and how long destruction waits for the pump.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EmulatedCameraFixture.h"
#include "LogCapture.h"
#include "YuyvConversion.h"
#include "ofxPS3EyeGrabber.h"

using pseye_emu::BusOptions;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTimeoutSeconds = 20;

// Calls update until it converts a frame; false after the timeout.
bool updateUntilNewFrame(ofxPS3EyeGrabber& grabber) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(kTimeoutSeconds);
    while (Clock::now() < deadline) {
        grabber.update();
        if (grabber.isFrameNew()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

template <class Predicate>
bool waitFor(Predicate done) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(kTimeoutSeconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint8_t> convertedPattern(unsigned w, unsigned h, uint32_t frame) {
    std::vector<uint8_t> yuv(2 * w * h), rgba(4 * w * h);
    pseye_emu::pattern_frame(w, h, frame, false, false, yuv.data());
    yuyv::yuv422_to_rgba_reference(yuv.data(), 2 * w, rgba.data(), w, h);
    return rgba;
}

bool pixelsAre(const ofPixels& pixels, const std::vector<uint8_t>& expected) {
    return pixels.size() == expected.size() && std::equal(expected.begin(), expected.end(), pixels.getData());
}

// The emulator frame (counted from 0) the grabber's pixels hold, or -1.
int patternFrameIn(const ofPixels& pixels, uint64_t framesSent) {
    const unsigned w = pixels.getWidth(), h = pixels.getHeight();
    for (int64_t k = static_cast<int64_t>(framesSent); k >= 0 && k + 64 > static_cast<int64_t>(framesSent); --k)
        if (pixelsAre(pixels, convertedPattern(w, h, static_cast<uint32_t>(k)))) return static_cast<int>(k);
    return -1;
}

double millisecondsToDestroy(std::unique_ptr<ofxPS3EyeGrabber>& grabber) {
    const auto start = Clock::now();
    grabber.reset();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

class GrabberCameraTest : public EmulatedCameraTest {
protected:
    // Paced at the camera's own rate: the machine is shared, and no test needs more.
    pseye_emu::EmulatedBus& startCameras(int cameras, bool paced = true) {
        BusOptions options;
        options.cameras = cameras;
        options.paced = paced;
        auto& bus = startBus(options);
        ps3eye::PS3EYECam::getDevices(true);  // the driver caches the bus of an earlier test
        return bus;
    }
};

struct Geometry {
    int requestedWidth, requestedHeight;
    unsigned width, height;
    size_t pixelBytes;
};

class GrabberGeometry : public GrabberCameraTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(GrabberGeometry, RunsTheCameraInTheModeItPicksAndConvertsItsPattern) {
    const Geometry g = GetParam();
    auto& bus = startCameras(1);
    ofxPS3EyeGrabber grabber;
    LogCapture log;
    ASSERT_TRUE(grabber.setup(g.requestedWidth, g.requestedHeight));
    EXPECT_TRUE(grabber.isInitialized());
    EXPECT_EQ(grabber.getWidth(), float(g.width));
    EXPECT_EQ(grabber.getHeight(), float(g.height));
    EXPECT_EQ(grabber.getPixels().size(), g.pixelBytes);
    EXPECT_EQ(grabber.getPixels().getPixelFormat(), OF_PIXELS_RGBA);
    EXPECT_TRUE(bus.camera(0).streaming());
    EXPECT_EQ(bus.camera(0).frameWidth(), g.width);

    ASSERT_TRUE(updateUntilNewFrame(grabber));
    EXPECT_GE(patternFrameIn(grabber.getPixels(), bus.camera(0).framesSent()), 0)
        << "the pixels are the conversion of none of the emulator's recent frames";
    EXPECT_TRUE(log.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, GrabberGeometry,
                         ::testing::Values(Geometry{1920, 1080, 640, 480, 1228800}, Geometry{320, 240, 320, 240, 307200}));

TEST_F(GrabberCameraTest, RefusesDeviceIdsOutsideTheListAndStartsNothing) {
    auto& bus = startCameras(2);
    for (int id : {-1, 2}) {
        ofxPS3EyeGrabber grabber;
        grabber.setDeviceID(id);
        LogCapture log;
        EXPECT_FALSE(grabber.setup(640, 480));
        EXPECT_TRUE(log.contains(OF_LOG_WARNING, "ofxPS3EyeGrabber::initGrabber",
                                 "Device id is out of range: " + std::to_string(id)));
        EXPECT_EQ(log.entries().size(), 1u);
        EXPECT_FALSE(grabber.isInitialized());
        EXPECT_FALSE(grabber.isThreadRunning());
    }
    EXPECT_FALSE(bus.camera(0).streaming());
    EXPECT_FALSE(bus.camera(1).streaming());
}

TEST_F(GrabberCameraTest, ASecondSetupIsRefusedAndTheCameraKeepsStreaming) {
    auto& bus = startCameras(1);
    ofxPS3EyeGrabber grabber;
    ASSERT_TRUE(grabber.setup(320, 240));
    LogCapture log;
    EXPECT_FALSE(grabber.setup(640, 480));
    EXPECT_TRUE(log.contains(OF_LOG_WARNING, "ofxPS3EyeGrabber::initGrabber", "Camera is already initialized."));
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(bus.camera(0).streaming());
    EXPECT_EQ(grabber.getWidth(), 320.f);
    EXPECT_TRUE(updateUntilNewFrame(grabber));
}

TEST_F(GrabberCameraTest, AFailedInitHoldsNoCameraSaysNothingAndMayBeRetried) {
    auto& bus = startCameras(1);
    bus.camera(0).setFault("claim-busy");
    ofxPS3EyeGrabber grabber;
    {
        LogCapture log;
        EXPECT_FALSE(grabber.setup(640, 480));
        EXPECT_TRUE(log.entries().empty());
        EXPECT_FALSE(grabber.isInitialized());
        EXPECT_FALSE(grabber.isThreadRunning());
    }
    {
        LogCapture log;
        EXPECT_EQ(grabber.getGain(), 0);
        EXPECT_TRUE(log.contains(OF_LOG_WARNING, "ofxPS3EyeGrabber::getGain", "Camera is not initialized."));
    }
    bus.camera(0).setFault("none");
    ASSERT_TRUE(grabber.setup(640, 480));
    EXPECT_TRUE(bus.camera(0).streaming());
    EXPECT_TRUE(updateUntilNewFrame(grabber));
}

struct RetryCase {
    std::string name;
    bool replugged;  // refused after being plugged in again; otherwise from the start
};

class RetriesBackOff : public GrabberCameraTest, public ::testing::WithParamInterface<RetryCase> {};

// A camera that is there but cannot be set up (another program holds it) is
// tried again at doubling intervals from half a second, whether it failed at
// start or once plugged in again: three or four attempts in four seconds,
// where trying every half second would make eight. Each attempt claims the
// camera once. Then it is taken as soon as it is free.
TEST_P(RetriesBackOff, AttemptsOnACameraThatIsThereBackOff) {
    auto& bus = startCameras(1);
    auto& camera = bus.camera(0);
    ofxPS3EyeGrabber grabber;
    if (GetParam().replugged) {
        ASSERT_TRUE(grabber.setup(320, 240));
        ASSERT_TRUE(updateUntilNewFrame(grabber));
        camera.unplug();
        camera.replug("claim-busy");
    } else {
        camera.setFault("claim-busy");
        ASSERT_FALSE(grabber.setup(320, 240));
    }
    const uint64_t before = camera.claimRequests();
    const auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until) {
        grabber.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t attempts = camera.claimRequests() - before;
    ::testing::Test::RecordProperty("attempts", int(attempts));
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 4u);
    camera.setFault("none");
    EXPECT_TRUE(updateUntilNewFrame(grabber));
}

INSTANTIATE_TEST_SUITE_P(Attempts, RetriesBackOff,
                         ::testing::Values(RetryCase{"AfterAFailedStart", false}, RetryCase{"AfterAReplug", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(GrabberCameraTest, FrameNewTellsWhetherTheLastUpdateConverted) {
    startCameras(1);
    ofxPS3EyeGrabber grabber;
    EXPECT_TRUE(grabber.isFrameNew());
    ASSERT_TRUE(grabber.setup(320, 240));
    ASSERT_TRUE(updateUntilNewFrame(grabber));
    EXPECT_TRUE(grabber.isFrameNew());
    EXPECT_TRUE(grabber.isFrameNew()) << "asking again changes nothing";
    ofEventArgs args;
    grabber.exit(args);  // no frame can complete from here on
    grabber.update();    // takes a frame completed since, if any
    grabber.update();
    EXPECT_FALSE(grabber.isFrameNew());
}

TEST_F(GrabberCameraTest, FramesCompletedBetweenUpdatesAreSkippedForTheNewest) {
    auto& bus = startCameras(1);
    auto& camera = bus.camera(0);
    ofxPS3EyeGrabber grabber;
    ASSERT_TRUE(grabber.setup(320, 240));
    ASSERT_TRUE(updateUntilNewFrame(grabber));
    const int first = patternFrameIn(grabber.getPixels(), camera.framesSent());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(camera.waitForFramesSent(first + 4, kTimeoutSeconds));
    ofEventArgs args;
    grabber.exit(args);  // stopping drains the transfers: every frame sent is assembled
    const uint64_t sent = camera.framesSent();

    grabber.update();
    ASSERT_TRUE(grabber.isFrameNew());
    EXPECT_EQ(patternFrameIn(grabber.getPixels(), sent), static_cast<int>(sent) - 1);
    grabber.update();
    EXPECT_FALSE(grabber.isFrameNew()) << "the skipped frames are not converted later";
}

TEST_F(GrabberCameraTest, ListsNoDeviceWithoutCameras) {
    startCameras(0);
    ofxPS3EyeGrabber grabber;
    EXPECT_TRUE(grabber.listDevices().empty());
}

TEST_F(GrabberCameraTest, ListsEveryCameraAndAStreamingOneAsUnavailable) {
    startCameras(2);
    ofxPS3EyeGrabber streaming;
    streaming.setDeviceID(1);
    ASSERT_TRUE(streaming.setup(320, 240));
    ofxPS3EyeGrabber lister;
    const auto devices = lister.listDevices();
    ASSERT_EQ(devices.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(devices[i].id, i);
        EXPECT_EQ(devices[i].deviceName, "PS3-Eye");
        EXPECT_EQ(devices[i].hardwareName, "None");
        EXPECT_EQ(devices[i].serialID, "");
        EXPECT_TRUE(devices[i].formats.empty());
    }
    EXPECT_TRUE(devices[0].bAvailable);
    EXPECT_FALSE(devices[1].bAvailable);
    EXPECT_FALSE(lister.isInitialized());
}

TEST_F(GrabberCameraTest, ControlsReachTheSensorAndGettersAnswerWhatWasSet) {
    auto& bus = startCameras(1);
    ofxPS3EyeGrabber grabber;
    grabber.setDesiredFrameRate(300);  // the camera is asked for 300's low 8 bits, 44
    ASSERT_TRUE(grabber.setup(640, 480));
    EXPECT_EQ(grabber.getFPS(), 40.f);  // 44 comes down to the 640x480 table's 40
    EXPECT_EQ(bus.camera(0).frameRate(), 40.0);

    LogCapture log;
    grabber.setGain(33);
    grabber.setContrast(90);
    grabber.setAutogain(true);
    EXPECT_EQ(grabber.getGain(), 33);
    EXPECT_EQ(grabber.getContrast(), 90);
    EXPECT_TRUE(grabber.getAutogain());
    EXPECT_EQ(bus.camera(0).sensorRegister(0x9C), 90);  // contrast's sensor register
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(GrabberCameraTest, AfterCloseFramesStillArriveWhileAnotherGrabberPumps) {
    startCameras(2);
    ofxPS3EyeGrabber closed, pumping;
    closed.setDeviceID(0);
    pumping.setDeviceID(1);
    ASSERT_TRUE(closed.setup(320, 240));
    ASSERT_TRUE(pumping.setup(320, 240));
    closed.close();
    ASSERT_TRUE(waitFor([&] { return !closed.isThreadRunning(); }));
    EXPECT_TRUE(closed.isInitialized());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(updateUntilNewFrame(closed)) << "frame " << i;
}

TEST_F(GrabberCameraTest, WakingTheEventHandlerDoesNotEndAPump) {
    // A destructor wakes whichever thread handles events, which may be another
    // grabber's pump: the pass it cuts short must not count as an error.
    startCameras(1);
    ofxPS3EyeGrabber grabber;
    ASSERT_TRUE(grabber.setup(320, 240));
    ASSERT_TRUE(updateUntilNewFrame(grabber));
    for (int i = 0; i < 50; ++i) {
        ps3eye::PS3EYECam::interruptEventHandling();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the pump reach its wait again
    }
    EXPECT_TRUE(grabber.isThreadRunning());
    EXPECT_TRUE(updateUntilNewFrame(grabber));
}

struct PumpErrorCase {
    std::string name;
    int failedReaps;  // reaps of streaming transfers that fail, in a row
    bool pumpEnds;    // half a second of failing passes ends the pump
    bool unanswered;  // the camera leaves its next control request unanswered
};

class PumpErrors : public GrabberCameraTest, public ::testing::WithParamInterface<PumpErrorCase> {};

// A failed pass of event handling loses no transfer: a few go by unnoticed;
// passes that keep failing end the pump, which is said, and the camera is set
// up again. Either way frames come again.
TEST_P(PumpErrors, FramesComeAgainAndAnEndedPumpIsSaid) {
    const PumpErrorCase& c = GetParam();
    auto& bus = startCameras(1);
    ofxPS3EyeGrabber grabber;
    ASSERT_TRUE(grabber.setup(320, 240));
    ASSERT_TRUE(updateUntilNewFrame(grabber));
    LogCapture log;
    if (c.unanswered) bus.camera(0).setFault("control-timeout");
    bus.camera(0).setFault("stream-reap-error:" + std::to_string(c.failedReaps));
    if (c.unanswered) {
        // Setting it up again waits for a camera that does not answer (a
        // failed reap left over may cut a wait short, the next one waits its
        // time-out): update() goes on meanwhile.
        EXPECT_TRUE(waitFor([&] {
            const bool waiting = bus.camera(0).unansweredControls() > 0;
            grabber.update();
            return waiting;
        })) << "no update began while the set-up waited for the camera";
        bus.camera(0).setFault("none");
        // While a stop waits unanswered the old stream may still deliver
        // frames (the set-up's own wait handles events): what counts is the
        // camera set up again, with its pump.
        EXPECT_TRUE(waitFor([&] {
            grabber.update();
            return !grabber.isSettingUp() && grabber.isThreadRunning();
        })) << "the camera was not set up again";
    }
    // Frames are reaped only once the failures are over: what comes later is
    // after them.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(updateUntilNewFrame(grabber)) << "frame " << i;
    EXPECT_TRUE(grabber.isThreadRunning());
    const std::string said = "the camera's event handling ended (LIBUSB_ERROR_IO); setting it up again";
    EXPECT_EQ(log.count(OF_LOG_ERROR, "ofxPS3EyeGrabber", said), c.pumpEnds ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Reaps, PumpErrors,
                         ::testing::Values(PumpErrorCase{"AFewFailGoesOn", 5, false, false},
                                           PumpErrorCase{"KeepFailingEndsAndIsSetUpAgain", 60, true, false},
                                           PumpErrorCase{"SetUpAgainWhileTheCameraDoesNotAnswer", 60, true, true}),
                         [](const auto& info) { return info.param.name; });

// A grabber's pump handles the events of every camera on the bus: reaps of
// another camera's stream that keep failing end it, here while its own camera,
// plugged in again, is being taken back (the claim waits, as while the
// kernel's driver probes a camera just plugged in). The set-up that then
// succeeds starts a new pump, which update() must not take for the one that
// ended and wait for: the loop runs on, and both cameras stream again.
TEST_F(GrabberCameraTest, APumpEndedWhileACameraIsTakenBackLeavesTheLoopRunning) {
    auto& bus = startCameras(2);
    auto& replugged = bus.camera(0);
    ofxPS3EyeGrabber grabber;
    ASSERT_TRUE(grabber.setup(320, 240));
    // Driven without a grabber: only this grabber's pump reaps its transfers.
    const auto bystander = ps3eye::PS3EYECam::getDevices(false).at(1);
    ASSERT_TRUE(bystander->init(320, 240, 60) && bystander->start());
    ASSERT_TRUE(updateUntilNewFrame(grabber));
    ASSERT_TRUE(bus.camera(1).waitForFramesSent(bus.camera(1).framesSent() + 3, kTimeoutSeconds));

    std::atomic<bool> done{false};
    std::atomic<uint64_t> updates{0};
    std::thread loop([&] {
        while (!done) {
            grabber.update();
            ++updates;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    replugged.unplug();
    replugged.replug("claim-slow:3000");
    EXPECT_TRUE(waitFor([&] { return replugged.claimRequests() > 0; })) << "the camera was never taken back";
    bus.camera(1).setFault("stream-reap-error:60");
    EXPECT_TRUE(waitFor([&] { return !grabber.isThreadRunning(); })) << "the pump did not end";
    EXPECT_FALSE(replugged.streaming()) << "the pump ended after the set-up, not while it ran";
    const uint64_t framesBefore = grabber.getFramesConverted();
    const bool back = waitFor([&] { return replugged.streaming() && grabber.getFramesConverted() > framesBefore + 5; });
    EXPECT_TRUE(back) << "the camera plugged in again does not stream";
    const uint64_t updatesThen = updates;
    const bool looping = waitFor([&] { return updates > updatesThen + 20; });
    EXPECT_TRUE(looping) << "update() waits for a pump that was never told to stop";
    if (!looping) grabber.close();  // ends the pump update() waits for, so that the test ends
    done = true;
    loop.join();
    const uint64_t sent = bus.camera(1).framesSent();
    EXPECT_TRUE(bus.camera(1).waitForFramesSent(sent + 3, kTimeoutSeconds)) << "the other camera stopped";
    bystander->stop();
}

TEST_F(GrabberCameraTest, DestroyingOneGrabberLeavesTheOtherPumping) {
    auto& bus = startCameras(2);
    auto first = std::make_unique<ofxPS3EyeGrabber>();
    ofxPS3EyeGrabber second;
    second.setDeviceID(1);
    ASSERT_TRUE(first->setup(320, 240));
    ASSERT_TRUE(second.setup(320, 240));
    ASSERT_TRUE(updateUntilNewFrame(second));
    first.reset();
    EXPECT_FALSE(bus.camera(0).streaming());
    EXPECT_TRUE(second.isThreadRunning());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(updateUntilNewFrame(second)) << "frame " << i;
}

TEST_F(GrabberCameraTest, TheExitEventStopsTheCameraButKeepsItHeld) {
    auto& bus = startCameras(1);
    auto grabber = std::make_unique<ofxPS3EyeGrabber>();
    ASSERT_TRUE(grabber->setup(640, 480));
    ofEvents().notifyExit();
    ASSERT_TRUE(waitFor([&] { return !grabber->isThreadRunning(); }));
    EXPECT_FALSE(bus.camera(0).streaming());
    EXPECT_TRUE(grabber->isInitialized());
    EXPECT_EQ(grabber->getWidth(), 640.f);
    bus.camera(0).clearLog();
    grabber->setGain(17);
    EXPECT_FALSE(bus.camera(0).sensorLog().empty()) << "setters still write the sensor";
}

// Destruction joins the pump, which may sit in libusb's wait: the figures
// printed here are how long that takes (reported, not asserted).
TEST_F(GrabberCameraTest, DestroyingGrabbersStopsTheirCamerasAndEndsTheirPumps) {
    auto& bus = startCameras(3);
    std::vector<std::unique_ptr<ofxPS3EyeGrabber>> grabbers;
    for (int i = 0; i < 3; ++i) {
        grabbers.push_back(std::make_unique<ofxPS3EyeGrabber>());
        grabbers.back()->setDeviceID(i);
        ASSERT_TRUE(grabbers.back()->setup(320, 240));
    }
    ASSERT_TRUE(updateUntilNewFrame(*grabbers[0]));
    ofEventArgs args;
    grabbers[1]->exit(args);
    // Stopped behind the grabber's back: its pump still runs, with no events
    // left on the bus once the others are gone, so it waits in libusb.
    ps3eye::PS3EYECam::getDevices(false)[2]->stop();
    const char* const cases[] = {"while streaming", "after exit", "camera stopped, pump waiting"};
    for (int i = 0; i < 3; ++i) {
        const double ms = millisecondsToDestroy(grabbers[i]);
        std::cout << "[ figure ] destructor " << cases[i] << ": " << ms << " ms" << std::endl;
        RecordProperty("destructor_ms_" + std::to_string(i), std::to_string(ms));
        EXPECT_FALSE(bus.camera(i).streaming());
    }
}

// Each frame handed on carries its way through the program in order: first
// packet, last transfer back, frame complete, frame thread awake, converted.
TEST_F(GrabberCameraTest, FramesCarryTheirStagesInOrder) {
    startCameras(1);
    ofxPS3EyeGrabber grabber;
    std::mutex mutex;
    std::condition_variable enough;
    std::vector<ofxPS3EyeFrame> frames;
    grabber.setFrameListener([&](const ofxPS3EyeFrame& frame) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(frame);
        enough.notify_all();
    });
    ASSERT_TRUE(grabber.setup(320, 240));
    std::vector<ofxPS3EyeFrame> seen;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A guard against a stopped stream, not a speed goal.
        ASSERT_TRUE(enough.wait_for(lock, std::chrono::seconds(30), [&] { return frames.size() >= 5; }));
        seen = frames;
    }
    grabber.setFrameListener(nullptr);
    for (const ofxPS3EyeFrame& f : seen) {
        EXPECT_LT(f.captureNs, f.reapedNs) << "frame " << f.number;
        EXPECT_LE(f.reapedNs, f.completedNs) << "frame " << f.number;
        EXPECT_LE(f.completedNs, f.awakeNs) << "frame " << f.number;
        EXPECT_LE(f.awakeNs, f.convertedNs) << "frame " << f.number;
    }
}
