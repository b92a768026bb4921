// The road of a frame through the real application among emulated cameras:
// every frame a camera completes reaches its frame server, once and exact,
// whatever the window costs; and a control sent over OSC reaches the camera
// while its frames keep flowing.
#include <atomic>
#include <mutex>
#include <thread>

#include "../osc/OscWire.h"
#include "AppFixture.h"
#include "FrameCheck.h"

using namespace std::chrono_literals;

namespace {

// The emulator frame (mod 256) whose top row a published picture shows, or -1.
int topRowFrame(const frameshare::Frame& frame, unsigned width) {
    std::vector<uint8_t> yuv(2 * width), rgba(4 * width);
    for (uint32_t k = 0; k < 256; ++k) {
        pseye_emu::pattern_frame(width, 1, k, false, false, yuv.data());
        yuyv::yuv422_to_rgba_reference(yuv.data(), 2 * width, rgba.data(), width, 1);
        if (std::memcmp(frame.pixels.data(), rgba.data(), rgba.size()) == 0) return int(k);
    }
    return -1;
}

// Reads one server on a thread of its own for as long as it lives, checking
// every frame it sees: a converted emulator frame, whole, in the top-left
// corner, and never one seen before.
class ServerWatcher {
public:
    ServerWatcher(const std::string& name, unsigned width, unsigned height) : width(width), height(height) {
        EXPECT_TRUE(reader.open(name)) << name;
        thread = std::thread([this] { watch(); });
    }
    ~ServerWatcher() { stop(); }

    void stop() {
        done = true;
        if (thread.joinable()) thread.join();
    }

    std::atomic<int> seen{0}, inexact{0}, repeated{0};
    frameshare::Reader reader;

private:
    void watch() {
        frameshare::Frame frame;
        uint64_t last = 0;
        int lastK = -1;
        while (!done) {
            if (reader.waitForFrame(last, 50ms, frame) != frameshare::Reader::Status::frame) continue;
            last = frame.frameNumber;
            const int k = topRowFrame(frame, width);
            if (k < 0 || !cornerHolds(frame, width, height, uint32_t(k)) || !frame.flipped) ++inexact;
            else if (k == lastK) ++repeated;
            lastK = k;
            ++seen;
        }
    }

    unsigned width, height;
    std::atomic<bool> done{false};
    std::thread thread;
};

struct PathCase {
    const char* name;
    int textureWidth, textureHeight;  // 0: the default keys (1920 x 1080)
    unsigned cameraWidth, cameraHeight;
};

}  // namespace

class FramePathTest : public AppTest, public ::testing::WithParamInterface<PathCase> {};

// The window draws both cameras on every frame of its loop (with the default
// 1920 x 1080 textures, tens of milliseconds on a software renderer); the
// servers must not care.
TEST_P(FramePathTest, EveryFrameACameraSendsReachesItsServerOnceAndExact) {
    const PathCase& c = GetParam();
    if (c.textureWidth > 0) writeSettings(keys(c.textureWidth, c.textureHeight, 27600, 27601));
    ObservedApp& a = launch(2);
    ASSERT_EQ(a.numCams, 2);
    ASSERT_TRUE(a.camGroups[0].drawCam && a.camGroups[1].drawCam);
    {
        ServerWatcher first("Camera 1 Output", c.cameraWidth, c.cameraHeight);
        ServerWatcher second("Camera 2 Output", c.cameraWidth, c.cameraHeight);
        ASSERT_TRUE(stepUntil([&] { return first.seen >= 20 && second.seen >= 20; }, 60));
        // Stopping drains the transfers: every frame sent is assembled, then
        // the frame threads finish what is complete.
        for (auto& grabber : a.grabbers) {
            ofEventArgs args;
            grabber->exit(args);
        }
        for (int cam = 0; cam < 2; ++cam) {
            SCOPED_TRACE(cam);
            frameshare::Reader& reader = cam == 0 ? first.reader : second.reader;
            EXPECT_EQ(reader.frameCount(), bus->camera(cam).framesSent()) << "every frame sent was published, once";
            EXPECT_EQ(a.grabbers[cam]->getFramesMissed(), 0u);
        }
        first.stop();
        second.stop();
        for (ServerWatcher* w : {&first, &second}) {
            EXPECT_EQ(w->inexact, 0);
            EXPECT_EQ(w->repeated, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Textures, FramePathTest,
                         ::testing::Values(PathCase{"CameraSize", 320, 240, 320, 240},
                                           PathCase{"DefaultFullHd", 0, 0, 640, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop runs as the program runs it: it sleeps until a camera's frame, an
// OSC datagram or input wakes it. A datagram wakes it, the loop frame after
// its arrival handles it and the next applies it; that next frame comes with
// the camera's next frame at the latest, so on a loop that keeps up with its
// cameras the camera holds the value before its second frame after the
// message (how many frames passed is recorded, not asserted: a loaded machine
// may hold the loop up).
TEST_F(AppTest, AnOscValueIsHandledOnTheNextLoopFrameAndAppliedOnTheOneAfter) {
    wire::Socket peer, controller;
    writeSettings(keys(320, 240, 27610, peer.port()));
    ObservedApp& a = launch(2);
    frameshare::Reader reader;
    ASSERT_TRUE(reader.open("Camera 1 Output"));
    // Register 0x9B (brightness) and the frames published, at either end of each update.
    a.probe = [&] { return int(bus->camera(0).sensorRegister(0x9B)) | int(reader.frameCount()) << 8; };
    auto pacedFrame = [] {
        ofAppRunnerWaitForWork();
        return ofAppRunnerStepFrame();
    };
    for (int value : {33, 34, 35}) {
        SCOPED_TRACE(value);
        // Past the start-up, when the emulator sends the frames it owes at once.
        ASSERT_TRUE(stepUntil([&] { return reader.frameCount() >= 30; }));
        const uint64_t received = a.receiver.getReceivedCount();
        controller.sendTo(a.receivePort, wire::message("/1/brightness", "i", wire::i32(value)));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (a.receiver.getReceivedCount() == received && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const uint64_t arrivedAt = reader.frameCount();
        a.probes.clear();
        ASSERT_TRUE(pacedFrame());
        EXPECT_EQ(a.camGroups[0].brightness.get(), value) << "handled on the first loop frame after its arrival";
        ASSERT_TRUE(pacedFrame());
        EXPECT_EQ(bus->camera(0).sensorRegister(0x9B), value) << "applied on the next";
        ASSERT_EQ(a.probes.size(), 2u);
        ::testing::Test::RecordProperty("framesBeforeApplied" + std::to_string(value),
                                        int((a.probes[1].first >> 8) - int(arrivedAt)));
    }
}

// Nothing else asks for a frame here (the camera cannot be opened, so none of
// its frames wakes the loop) and the idle period is 20 s: the datagram is sent
// from another thread once the loop sleeps, and the sleep ends well before its
// idle period only because the datagram's arrival woke it, with a window (a
// thread of the runner's own posts the wake-up to the display) or without
// one. Its value is handled on the frame that follows.
class OscWake : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OscWake, ADatagramAloneWakesASleepingLoop) {
    wire::Socket controller;
    writeSettings(keys(320, 240, 0, 0));
    pseye_emu::BusOptions options;
    options.faults = {"open-fail@0"};
    ObservedApp& a = launch(1, options, GetParam());
    ASSERT_EQ(a.numCams, 1);
    ASSERT_FALSE(a.grabbers[0]->isInitialized());
    step(2);
    struct RestoreIdlePeriod {
        ~RestoreIdlePeriod() { ofAppRunnerSetIdlePeriod(100); }
    } restore;
    for (int value : {33, 34}) {
        SCOPED_TRACE(value);
        ofAppRunnerWaitForWork();  // takes a wake left from earlier frames
        ofAppRunnerSetIdlePeriod(20000);
        const uint64_t received = a.receiver.getReceivedCount();
        std::thread sender([&] {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!ofAppRunnerIsSleeping() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            controller.sendTo(a.receiver.getPort(), wire::message("/1/brightness", "i", wire::i32(value)));
        });
        // A wait that ends before the datagram is queued (a wake left over)
        // is waited again; the count goes up before the wake-up is sent.
        const auto began = std::chrono::steady_clock::now();
        do {
            ofAppRunnerWaitForWork();
        } while (a.receiver.getReceivedCount() == received && std::chrono::steady_clock::now() < began + 10s);
        const auto slept = std::chrono::steady_clock::now() - began;
        sender.join();
        ofAppRunnerSetIdlePeriod(100);
        EXPECT_LT(slept, 10s) << "the sleep ran to its idle period: the datagram did not wake the loop";
        ASSERT_TRUE(ofAppRunnerStepFrame());
        EXPECT_EQ(a.camGroups[0].brightness.get(), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, OscWake, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Windowed" : "Headless"); });
