// Start-up and the frame loop of the real application among emulated cameras:
// the parameter groups, the frame servers and what they publish, the start-up
// keys, and the register traffic each frame causes.
#include <algorithm>
#include <chrono>

#include "AppFixture.h"
#include "FrameCheck.h"
#include "LogCapture.h"

using pseye_emu::SensorAccess;

namespace {

bool serverListed(const std::string& name) {
    for (const auto& server : frameshare::Reader::listServers())
        if (server.name == name) return true;
    return false;
}

// Sensor writes to a register, in order, from a log.
std::vector<uint8_t> writesTo(const std::vector<SensorAccess>& log, uint8_t reg) {
    std::vector<uint8_t> values;
    for (const auto& access : log)
        if (access.write && access.reg == reg) values.push_back(access.value);
    return values;
}

// Index of the first write to reg in the log, or -1.
int firstWrite(const std::vector<SensorAccess>& log, uint8_t reg) {
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].write && log[i].reg == reg) return int(i);
    return -1;
}

}  // namespace

class StartupTest : public AppTest {};

TEST_F(StartupTest, NoCameraBuildsNothingAndTheLoopDoesNothing) {
    writeSettings(keys(640, 480, 27100, 27101));
    ObservedApp& a = launch(0);
    EXPECT_EQ(a.numCams, 0);
    EXPECT_EQ(a.settingsGroup.getName(), "settings");
    EXPECT_EQ(a.settingsGroup.size(), 0u);
    EXPECT_TRUE(a.grabbers.empty());
    EXPECT_TRUE(a.syphonServers.empty());
    EXPECT_TRUE(a.textures.empty());
    EXPECT_TRUE(a.camGroups.empty());
    step(3);
    EXPECT_FALSE(serverListed("Camera 1 Output"));
}

TEST_F(StartupTest, TwoCamerasGroupsServersAndExactFrames) {
    writeSettings(keys(640, 480, 27110, 27111));
    ObservedApp& a = launch(2);
    ASSERT_EQ(a.numCams, 2);
    ASSERT_EQ(a.camGroups.size(), 2u);
    EXPECT_EQ(a.settingsGroup.get(0).getName(), "cam 1");
    EXPECT_EQ(a.settingsGroup.get(1).getName(), "cam 2");
    EXPECT_EQ(a.textures.size(), 2u);
    EXPECT_TRUE(serverListed("Camera 1 Output"));
    EXPECT_TRUE(serverListed("Camera 2 Output"));

    for (int cam = 0; cam < 2; ++cam) {
        SCOPED_TRACE(cam);
        frameshare::Reader reader;
        ASSERT_TRUE(openOwn(reader, "Camera " + std::to_string(cam + 1) + " Output"));
        frameshare::Frame frame;
        ASSERT_TRUE(stepUntil([&] { return reader.copyNewest(frame); }));
        EXPECT_EQ(frame.width, 640);
        EXPECT_EQ(frame.height, 480);
        EXPECT_GE(publishedPatternFrame(frame, 640, 480, bus->camera(cam).framesSent()), 0)
            << "the published frame is not a converted emulator frame";
    }
}

// Without a window: no texture, nothing drawn, and the same frames published;
// the loop sleeps until a camera's frame wakes it, as with a window. A size
// no texture could take publishes nothing, as with a window.
TEST_F(StartupTest, WithoutAWindowTheSameFramesAndNoTexture) {
    const struct {
        int width, height;
        bool published;
    } cases[] = {{320, 240, true}, {0, 240, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        writeSettings(keys(c.width, c.height, 0, 0));
        ObservedApp& a = launch(2, {}, false);
        EXPECT_FALSE(ofAppRunnerHasWindow());
        ASSERT_EQ(a.numCams, 2);
        EXPECT_TRUE(a.textures.empty());
        for (int cam = 0; cam < 2; ++cam) {
            SCOPED_TRACE(cam);
            frameshare::Reader reader;
            ASSERT_TRUE(openOwn(reader, "Camera " + std::to_string(cam + 1) + " Output"));
            if (!c.published) {
                step(5);
                EXPECT_EQ(reader.frameCount(), 0u);
                continue;
            }
            frameshare::Frame frame;
            const uint64_t loopFrames = ofGetFrameNum();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(reader.frameCount() >= 3 && ofGetFrameNum() >= loopFrames + 3) &&
                   std::chrono::steady_clock::now() < deadline) {
                ofAppRunnerWaitForWork();
                ASSERT_TRUE(ofAppRunnerStepFrame());
            }
            ASSERT_TRUE(reader.copyNewest(frame));
            EXPECT_EQ(frame.width, 320);
            EXPECT_GE(publishedPatternFrame(frame, 320, 240, bus->camera(cam).framesSent()), 0)
                << "the published frame is not a converted emulator frame";
        }
        finish();
    }
}

TEST_F(StartupTest, DefaultKeysAskFullHdAndGet640x480InTheCorner) {
    // No settings file: 1920 x 1080 textures, 60 fps asked, ports 1234 and 1235.
    ObservedApp& a = launch(1);
    EXPECT_EQ(a.camWidth, 1920);
    EXPECT_EQ(a.camHeight, 1080);
    EXPECT_EQ(a.camFrameRate, 60);
    EXPECT_EQ(a.receivePort, 1234);
    EXPECT_EQ(a.sendPort, 1235);
    EXPECT_EQ(a.sendIp, "127.0.0.1");
    ASSERT_EQ(a.grabbers.size(), 1u);
    EXPECT_EQ(a.grabbers[0]->getWidth(), 640.0f);
    EXPECT_EQ(a.grabbers[0]->getFPS(), 60.0f);
    EXPECT_EQ(a.textures[0]->getWidth(), 1920.0f);

    frameshare::Reader reader;
    ASSERT_TRUE(openOwn(reader, "Camera 1 Output"));
    frameshare::Frame frame;
    ASSERT_TRUE(stepUntil([&] { return reader.copyNewest(frame); }));
    EXPECT_EQ(frame.width, 1920);
    EXPECT_EQ(frame.height, 1080);
    EXPECT_GE(publishedPatternFrame(frame, 640, 480, bus->camera(0).framesSent()), 0);
}

TEST_F(StartupTest, SmallModeAndOtherPortsFromTheFile) {
    writeSettings(keys(320, 240, 27120, 27121) + "<FRAMERATE>30</FRAMERATE>\n<SENDIP> localhost </SENDIP>\n");
    ObservedApp& a = launch(1);
    EXPECT_EQ(a.receivePort, 27120);
    EXPECT_EQ(a.sendPort, 27121);
    EXPECT_EQ(a.sendIp, "localhost");
    EXPECT_EQ(a.grabbers[0]->getWidth(), 320.0f);
    EXPECT_EQ(a.grabbers[0]->getHeight(), 240.0f);
    EXPECT_EQ(a.grabbers[0]->getFPS(), 30.0f);
    EXPECT_EQ(bus->camera(0).frameWidth(), 320u);

    frameshare::Reader reader;
    ASSERT_TRUE(openOwn(reader, "Camera 1 Output"));
    frameshare::Frame frame;
    ASSERT_TRUE(stepUntil([&] { return reader.copyNewest(frame); }));
    EXPECT_EQ(frame.width, 320);
    EXPECT_GE(publishedPatternFrame(frame, 320, 240, bus->camera(0).framesSent()), 0);
}

TEST_F(StartupTest, SavedPanelValuesDoNotReachTheCamerasAtStartUp) {
    writeSettings(keys(640, 480, 27130, 27131) +
                  "<settings>\n\t<cam_1>\n\t\t<Gain_Cam_1>50</Gain_Cam_1>\n\t\t<Auto_gain_Cam_1>0</Auto_gain_Cam_1>\n"
                  "\t</cam_1>\n</settings>\n");
    ObservedApp& a = launch(1);
    EXPECT_EQ(a.camGroups[0].gain.get(), 20);
    EXPECT_TRUE(a.camGroups[0].autoGain.get());
}

TEST_F(StartupTest, InitialPushAppliesBrightnessContrastThenTheSwitches) {
    writeSettings(keys(640, 480, 27140, 27141));
    launch(1);
    // The push is what follows the last brightness write: the camera's own
    // start sequence wrote brightness earlier, and nothing after the push does.
    std::vector<SensorAccess> writes;
    for (const auto& access : bus->camera(0).sensorLog())
        if (access.write) writes.push_back(access);
    auto last = std::find_if(writes.rbegin(), writes.rend(), [](const SensorAccess& s) { return s.reg == 0x9B; });
    ASSERT_NE(last, writes.rend());
    std::vector<uint8_t> registers, values;
    for (auto it = last.base() - 1; it != writes.end(); ++it) {
        registers.push_back(it->reg);
        values.push_back(it->value);
    }
    // brightness, contrast, auto gain on (0x13 and a read-modify-write of 0x64),
    // auto white balance on, both flips off (a read-modify-write of 0x0C).
    ASSERT_EQ(registers, (std::vector<uint8_t>{0x9B, 0x9C, 0x13, 0x64, 0x63, 0x0C}));
    EXPECT_EQ(values[0], 20);
    EXPECT_EQ(values[1], 37);
    EXPECT_EQ(values[2], 0xF7);
    EXPECT_EQ(values[3] & 0x03, 0x03);
    EXPECT_EQ(values[4], 0xE0);
    EXPECT_EQ(values[5] & 0xC0, 0xC0);
}

TEST_F(StartupTest, ControlsAreSentWhenTheyChangeInTheFrameLoopsOrder) {
    writeSettings(keys(640, 480, 27150, 27151));
    ObservedApp& a = launch(1);
    pseye_emu::EmulatedCamera& camera = bus->camera(0);
    camParameterGroup& group = a.camGroups[0];

    // The defaults are what the camera holds after start-up: nothing to send.
    step(1);
    camera.clearLog();
    step(3);
    EXPECT_TRUE(camera.controlLog().empty());
    ASSERT_TRUE(camera.waitForFramesSent(camera.framesSent() + 2, 10)) << "frames for the sensor's loops";

    // Switching automatic gain off writes gain, then exposure, then the switch
    // (which writes both again); the sharpness change goes out once.
    group.autoGain = false;
    group.gain = 300;       // 300 reaches the camera as 44
    group.sharpness = 200;  // the camera gets 55
    camera.clearLog();
    step(1);
    auto log = camera.sensorLog();
    const int gainAt = firstWrite(log, 0x00), exposureAt = firstWrite(log, 0x10), switchAt = firstWrite(log, 0x13);
    ASSERT_GE(gainAt, 0);
    EXPECT_LT(gainAt, exposureAt);
    EXPECT_LT(exposureAt, switchAt);
    EXPECT_EQ(writesTo(log, 0x13), (std::vector<uint8_t>{0xF0}));
    const uint8_t gain44 = (44 & 0x0F) | 0x70;
    EXPECT_EQ(writesTo(log, 0x00), (std::vector<uint8_t>{gain44, gain44}));
    EXPECT_EQ(writesTo(log, 0x91), (std::vector<uint8_t>{55}));
    EXPECT_EQ(a.grabbers[0]->getGain(), 44);
    camera.clearLog();
    step(2);
    EXPECT_TRUE(camera.controlLog().empty()) << "with automatic gain off the sensor changes nothing by itself";

    // With automatic white balance on, red balance changes reach the camera,
    // hue does not. The white-balance loop ran until automatic gain went off
    // and left the hue register moved: the panel's hue, the value the camera
    // was last told, is written once automatic white balance goes off.
    group.redBalance = 99;
    camera.clearLog();
    step(1);
    log = camera.sensorLog();
    EXPECT_EQ(writesTo(log, 0x43), (std::vector<uint8_t>{99}));
    EXPECT_TRUE(writesTo(log, 0x01).empty());
    EXPECT_GE(camera.sensorRegister(0x01), 0xC0) << "the loop's value";
    EXPECT_EQ(a.grabbers[0]->getHue(), 143);
    group.autoWhiteBalance = false;
    camera.clearLog();
    step(2);
    EXPECT_EQ(writesTo(camera.sensorLog(), 0x01), (std::vector<uint8_t>{143})) << "once: nothing moves it";
    EXPECT_EQ(camera.sensorRegister(0x01), 143);
    group.hue = 10;

    // Automatic gain on again runs the sensor's white balance loop, which may
    // move the hue register: a manual hue is then written on every frame.
    group.autoGain = true;
    step(1);
    camera.clearLog();
    step(3);
    log = camera.sensorLog();
    EXPECT_EQ(writesTo(log, 0x01), (std::vector<uint8_t>{10, 10, 10}));
    EXPECT_TRUE(writesTo(log, 0x00).empty());
    EXPECT_TRUE(writesTo(log, 0x13).empty());
}

// However the panel leaves the automatic modes, the registers the sensor's
// loops moved hold the panel's manual values afterwards, the defaults too,
// which the camera was told before the loops ran.
struct SwitchOrder {
    std::string name;
    std::vector<std::pair<bool, bool>> steps;  // automatic gain, automatic white balance
};

class SwitchOrders : public AppTest, public ::testing::WithParamInterface<SwitchOrder> {};

TEST_P(SwitchOrders, RestoreTheManualValues) {
    writeSettings(keys(640, 480, 0, 0));
    ObservedApp& a = launch(1);
    pseye_emu::EmulatedCamera& camera = bus->camera(0);
    camParameterGroup& group = a.camGroups[0];
    const auto framesGoBy = [&] { ASSERT_TRUE(camera.waitForFramesSent(camera.framesSent() + 2, 10)); };
    step(1);
    framesGoBy();
    ASSERT_EQ(camera.sensorRegister(0x00) & 0xF0, 0x10) << "the gain loop runs";
    ASSERT_GE(camera.sensorRegister(0x01), 0xC0) << "the white-balance loop runs";
    for (const auto& [autoGain, autoWhiteBalance] : GetParam().steps) {
        group.autoGain = autoGain;
        group.autoWhiteBalance = autoWhiteBalance;
        step(2);
        framesGoBy();
    }
    step(2);
    framesGoBy();
    EXPECT_EQ(camera.sensorRegister(0x13), 0xF0);
    EXPECT_EQ(camera.sensorRegister(0x63), 0xAA);
    EXPECT_EQ(camera.sensorRegister(0x00), (20 & 0x0F) | 0x30) << "gain";
    EXPECT_EQ(camera.sensorRegister(0x08), 120 >> 7) << "exposure";
    EXPECT_EQ(camera.sensorRegister(0x10), uint8_t(120 << 1)) << "exposure";
    EXPECT_EQ(camera.sensorRegister(0x01), 143) << "hue";
    camera.clearLog();
    step(2);
    EXPECT_TRUE(camera.controlLog().empty()) << "held, and nothing moves them";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchOrders,
    ::testing::Values(SwitchOrder{"GainFirst", {{false, true}, {false, false}}},
                      SwitchOrder{"WhiteBalanceFirst", {{true, false}, {false, false}}},
                      SwitchOrder{"BothInOneFrame", {{false, false}}},
                      SwitchOrder{"BackOnThenGainFirst", {{false, false}, {true, true}, {false, true}, {false, false}}}),
    [](const auto& info) { return info.param.name; });

// A recall sends what differs from what the cameras hold, and nothing else.
TEST_F(StartupTest, ARecallSendsOnlyWhatChanged) {
    writeSettings(keys(640, 480, 27155, 27156));
    ObservedApp& a = launch(1);
    pseye_emu::EmulatedCamera& camera = bus->camera(0);
    step(1);
    a.gui.saveToFile("settings.xml");
    std::string saved = readSettings();
    const std::string from = "<Contrast_Cam_1>37</Contrast_Cam_1>";
    ASSERT_NE(saved.find(from), std::string::npos) << saved;
    saved.replace(saved.find(from), from.size(), "<Contrast_Cam_1>90</Contrast_Cam_1>");
    writeSettings(saved);
    a.gui.loadFromFile("settings.xml");
    camera.clearLog();
    step(2);
    std::vector<uint8_t> registers;
    for (const auto& access : camera.sensorLog())
        if (access.write) registers.push_back(access.reg);
    EXPECT_EQ(registers, (std::vector<uint8_t>{0x9C}));
    EXPECT_EQ(camera.sensorRegister(0x9C), 90);
}

TEST_F(StartupTest, ACameraNotDrawnIsStillPublished) {
    writeSettings(keys(640, 480, 27160, 27161));
    ObservedApp& a = launch(1);
    a.camGroups[0].drawCam = false;
    frameshare::Reader reader;
    ASSERT_TRUE(openOwn(reader, "Camera 1 Output"));
    const uint64_t before = reader.frameCount();
    EXPECT_TRUE(stepUntil([&] { return reader.frameCount() >= before + 3; }));
}

TEST_F(StartupTest, ACameraThatFailsToOpenLeavesTheOtherPublishing) {
    writeSettings(keys(640, 480, 27170, 27171));
    pseye_emu::BusOptions options;
    options.faults = {"open-fail@0"};
    LogCapture capture;
    ObservedApp& a = launch(2, options);
    ASSERT_EQ(a.numCams, 2);
    EXPECT_FALSE(a.grabbers[0]->isInitialized());
    EXPECT_TRUE(a.grabbers[1]->isInitialized());
    step(2);
    EXPECT_TRUE(capture.contains(OF_LOG_WARNING, "ofxPS3EyeGrabber::setBrightness", "Camera is not initialized."));

    frameshare::Reader second, first;
    ASSERT_TRUE(openOwn(second, "Camera 2 Output"));
    ASSERT_TRUE(openOwn(first, "Camera 1 Output"));
    EXPECT_TRUE(stepUntil([&] { return second.frameCount() >= 3; }));
    EXPECT_EQ(first.frameCount(), 0u);
}

TEST_F(StartupTest, ASizeOfZeroMeansNoTextureAndOneWarning) {
    LogCapture capture;
    writeSettings(keys(0, 480, 27180, 27181));
    ObservedApp& a = launch(1);
    EXPECT_TRUE(a.textures.empty());
    EXPECT_EQ(a.grabbers.size(), 1u);
    step(5);
    (void)drawnFrame();
    size_t warnings = 0;
    for (const auto& e : capture.entries())
        if (e.module == "ofApp" && e.level == OF_LOG_WARNING) ++warnings;
    EXPECT_EQ(warnings, 1u);
    frameshare::Reader reader;
    ASSERT_TRUE(openOwn(reader, "Camera 1 Output"));
    EXPECT_EQ(reader.frameCount(), 0u);
}

namespace {

// A camera being set up again while it leaves a control request unanswered
// (the host waits its 500 ms timeout in it). `camera` is the emulated camera
// (and the program's camera index), `other` the one that keeps streaming.
struct SetUpCase {
    std::string name;
    std::vector<std::string> startFaults;  // from start-up
    int camera;
    // Once both cameras have been looked at: what makes the camera be set up
    // again, ending in a request that is not answered.
    std::function<void(pseye_emu::EmulatedCamera&)> strike;
    bool comesBack;  // the camera streams again in the end
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class SetUpOffTheLoop : public StartupTest, public ::testing::WithParamInterface<SetUpCase> {};

// However a camera comes to be set up again (a retry after it failed at
// start-up, a take-back after a re-plug; a restart after its event handling
// ended is in the grabber's tests), the loop goes on while the set-up waits for the camera: some frame
// begins while a request of it is unanswered. Were the set-up on the loop's
// thread, every such wait would begin and end inside one frame. The other
// camera keeps publishing, and the camera comes back once it answers.
TEST_P(SetUpOffTheLoop, TheLoopGoesOnWhileACameraIsSetUp) {
    const SetUpCase& c = GetParam();
    writeSettings(keys(320, 240, 0, 0));
    pseye_emu::BusOptions options;
    options.faults = c.startFaults;
    ObservedApp& a = launch(2, options);
    ASSERT_EQ(a.numCams, 2);
    pseye_emu::EmulatedCamera& camera = bus->camera(c.camera);
    frameshare::Reader own, other;
    ASSERT_TRUE(openOwn(own, "Camera " + std::to_string(c.camera + 1) + " Output"));
    ASSERT_TRUE(openOwn(other, "Camera " + std::to_string(2 - c.camera) + " Output"));
    ASSERT_TRUE(stepUntil([&] { return other.frameCount() >= 3; }));
    c.strike(camera);

    a.probe = [&] { return int(camera.unansweredControls()); };
    const auto frameBeganWhileWaiting = [&] {
        return std::any_of(a.probes.begin(), a.probes.end(), [](const auto& p) { return p.first > 0; });
    };
    EXPECT_TRUE(stepUntil(frameBeganWhileWaiting, 30)) << "no frame began while the camera was being set up";
    const uint64_t otherNow = other.frameCount();
    EXPECT_TRUE(stepUntil([&] { return other.frameCount() >= otherNow + 3; }));
    if (c.comesBack) {
        const uint64_t ownNow = own.frameCount();
        EXPECT_TRUE(stepUntil([&] { return own.frameCount() >= ownNow + 3; }, 30)) << "the camera did not come back";
        EXPECT_TRUE(a.grabbers[c.camera]->isInitialized());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, SetUpOffTheLoop,
    ::testing::Values(
        // Camera 2 never answers: each retry that reaches the bus waits out a
        // time-out, as it did at start-up.
        SetUpCase{"RetryOfACameraThatNeverAnswers", {"control-timeout@1"}, 1, [](pseye_emu::EmulatedCamera&) {},
                  false},
        SetUpCase{"TakeBackAfterReplug", {}, 0,
                  [](pseye_emu::EmulatedCamera& camera) {
                      camera.unplug();
                      camera.replug("control-timeout:1");
                  },
                  true}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return info.param.name; });

// Ending the program while a set-up waits for a camera that does not answer
// waits for that one request, no more, and leaves nothing running. The end
// is bounded by one control time-out (500 ms) and a margin for stopping the
// other camera on a loaded machine: an end that waited out a time-out per
// request of the set-up would take seconds.
TEST_F(StartupTest, EndingWhileACameraIsSetUpWaitsForItsRequestOnly) {
    writeSettings(keys(320, 240, 0, 0));
    pseye_emu::BusOptions options;
    options.faults = {"control-timeout@1"};
    ObservedApp& a = launch(2, options);
    a.probe = [&] { return int(bus->camera(1).unansweredControls()); };
    ASSERT_TRUE(stepUntil([&] { return !a.probes.empty() && a.probes.back().second > 0; }, 30));
    const auto began = std::chrono::steady_clock::now();
    finish();
    const auto took = std::chrono::steady_clock::now() - began;
    RecordProperty("finishMs", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::milliseconds(500 + 1000)) << "the end waited for more than the one request";
    EXPECT_EQ(bus->camera(1).unansweredControls(), 0u);
    EXPECT_FALSE(bus->camera(0).streaming());
}
