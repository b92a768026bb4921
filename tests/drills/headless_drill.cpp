// eyeshare --headless among two emulated cameras with no DISPLAY at all: no
// window can be opened, and everything but the window is there: bit-exact
// frames in both frame servers, the PipeWire sources, the OSC state, a save
// over OSC into the data folder, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include "DrillApp.h"
#include "DrillReport.h"
#include "GstReader.h"
#include "PatternFrames.h"
#include "PipeWireDaemon.h"

using namespace std::chrono_literals;

namespace {
// How many of the YUY2 frames read are emulator frames, the camera's own bytes.
int emulatorFrames(const std::string& bytes, unsigned width, unsigned height) {
    const size_t frameBytes = size_t(width) * height * 2;
    std::vector<std::vector<uint8_t>> pattern(PatternFrames::period, std::vector<uint8_t>(frameBytes));
    for (int k = 0; k < PatternFrames::period; ++k)
        pseye_emu::pattern_frame(width, height, uint32_t(k), false, false, pattern[size_t(k)].data());
    int found = 0;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        for (const auto& frame : pattern)
            if (std::memcmp(bytes.data() + at, frame.data(), frameBytes) == 0) {
                ++found;
                break;
            }
    return found;
}
}  // namespace

TEST(HeadlessDrill, EverythingButTheWindowWithNoDisplay) {
    // A private daemon, started before the program so its sources come at once.
    std::unique_ptr<PipeWireDaemon> daemon;
    if (PipeWireDaemon::installed()) {
        daemon = std::make_unique<PipeWireDaemon>();
        ASSERT_TRUE(daemon->start()) << daemon->error();
    }
    DrillOptions options;
    options.cameras = 2;
    options.headless = true;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0) << app.output();

    PatternFrames pattern(320, 240);
    for (const std::string name : {"Camera 1 Output", "Camera 2 Output"}) {
        SCOPED_TRACE(name);
        frameshare::Reader reader;
        ASSERT_TRUE(app.openServer(reader, name)) << app.output();
        uint64_t seen = 0;
        for (int i = 0; i < 10; ++i) {
            frameshare::Frame frame;
            ASSERT_EQ(reader.waitForFrame(seen, 10s, frame), frameshare::Reader::Status::frame);
            seen = frame.frameNumber;
            EXPECT_GE(pattern.identify(frame), 0) << "frame " << seen << " is not an emulator frame byte for byte";
        }
    }

    if (daemon) {
        ASSERT_TRUE(waitFor([] { return PipeWireDaemon::nodeExists("Camera 2 Output"); }, 30s)) << app.output();
        GstReader reader(app.settingsPath().parent_path().string(), "Camera 2 Output", patternFrames::Format::Yuy2,
                         10);
        ASSERT_TRUE(reader.finish()) << reader.log();
        EXPECT_EQ(reader.bytes().size(), 10u * 320 * 240 * 2);
        EXPECT_EQ(emulatorFrames(reader.bytes(), 320, 240), 10);
    }

    wire::Bytes state;
    ASSERT_TRUE(waitFor([&] { return app.receiveState(state, 1s) && state.find("/2/gain") != std::string::npos; },
                        30s))
        << "no state of camera 2 arrived";

    const int port = app.oscPort();
    ASSERT_GT(port, 0);
    wire::Socket controller;
    controller.sendTo(port, wire::message("/1/gain", "i", wire::i32(42)));
    controller.sendTo(port, wire::message("/saveSettings", ""));
    ASSERT_TRUE(waitFor([&] { return app.readFile(app.settingsPath()).find("<Gain_Cam_1>42<") != std::string::npos; },
                        30s))
        << app.readFile(app.settingsPath());

    const auto exitTime = app.signalAndTimeExit(SIGTERM);
    ASSERT_GE(exitTime.count(), 0) << "the program did not end within 30 s of SIGTERM";
    reportFigure("exit_seconds", exitTime.count());
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
    EXPECT_EQ(app.output().find("GLFW"), std::string::npos) << app.output();
}
