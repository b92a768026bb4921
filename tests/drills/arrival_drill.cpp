// Cameras plugged in while the program runs, at ports it had not seen: each
// is heard from udev through libusb's hotplug events and gets at once what a
// camera found at start-up gets, under the next number, while the cameras
// already there go on undisturbed. Run as a user runs it, among emulated
// cameras, the arrivals made through the emulator's control FIFO.
#include <gtest/gtest.h>

#include <memory>

#include "ControlFifo.h"
#include "DrillApp.h"
#include "DrillChecks.h"
#include "FrameShareReader.h"
#include "PatternFrames.h"
#include "PipeWireDaemon.h"
// Last: Xlib's macros (Status) would break the headers above.
#include "ProgramWindow.h"
#include <X11/Xutil.h>

using namespace std::chrono_literals;

namespace {

const std::string kStreaming = ": 320 x 240 at 60 frames per second";

std::string headline(int number, const std::string& port) {
    return "Camera " + std::to_string(number) + " (bus 1 port " + port + ")";
}

DrillOptions withControl(const std::string& fifo, int cameras, std::vector<std::string> ports = {}) {
    DrillOptions options;
    options.cameras = cameras;
    options.launcherArgs = {"--control", fifo};
    if (!ports.empty()) {
        std::string joined;
        for (const auto& port : ports) joined += (joined.empty() ? "" : ",") + port;
        options.launcherArgs.insert(options.launcherArgs.end(), {"--ports", joined});
    }
    return options;
}

// eyeshare --headless with one camera at `port`, once Camera 1 streams and
// `first` reads its server; null (with a failure said) otherwise.
std::unique_ptr<DrillApp> headlessWithOneCamera(const std::string& fifo, const std::string& port,
                                                frameshare::Reader& first) {
    DrillOptions options = withControl(fifo, 1, {port});
    options.headless = true;
    auto app = std::make_unique<DrillApp>(options);
    const bool up = app->waitForProcess() > 0 && app->openServer(first, "Camera 1 Output") &&
                    app->waitForOutput(headline(1, port) + kStreaming, 30s);
    EXPECT_TRUE(up) << app->output();
    return up ? std::move(app) : nullptr;
}

// The rows of a column through the middle of the panel (clear of the titles)
// painted in the colour of a camera group's header: one band per sub-panel.
int subPanelHeaders(ProgramWindow& programWindow) {
    Display* display = programWindow.connection();
    const Window window = programWindow.find();

    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(display, window, &attributes)) return -1;
    // Read from the screen (the root window), where the server has composed
    // what the program drew.
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 110, 0, &x, &y, &child);
    XImage* image = XGetImage(display, root, x, y, 1, unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return -1;
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < attributes.height; ++y) {
        const unsigned long pixel = XGetPixel(image, 0, y);
        const bool header = ((pixel >> 16) & 0xFF) == 48 && ((pixel >> 8) & 0xFF) == 48 && (pixel & 0xFF) == 48;
        if (header && !inBand) ++bands;
        inBand = header;
    }
    XDestroyImage(image);
    return bands;
}

}  // namespace

// One camera streams; a second is plugged in at a port that was empty. It
// becomes Camera 2 with its saved values, serves exact frames, takes OSC
// /2/... to its registers and reports its state, its sub-panel joins the
// panel (read from the screen), and Camera 1 keeps its number and never stops.
TEST(ArrivalDrill, ACameraAtANewPortJoinsWhileAnotherStreams) {
    const std::string fifo = controlFifo("arrival");
    DrillOptions options = withControl(fifo, 1, {"1.1"});
    options.logRegisters = true;
    // Saved for camera 2 by an earlier run: given to it as a recall would.
    options.moreKeys = "<settings>\n\t<cam_2>\n\t\t<Contrast_Cam_2>99</Contrast_Cam_2>\n\t</cam_2>\n</settings>\n";
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    const int port = app.oscPort();
    ASSERT_GT(port, 0) << app.output();
    frameshare::Reader first;
    ASSERT_TRUE(app.openServer(first, "Camera 1 Output"));
    ASSERT_TRUE(app.waitForOutput(headline(1, "1.1") + kStreaming, 30s)) << app.output();
    // A window tall enough for two sub-panels (there is no window manager to
    // refuse it), showing one.
    auto window = std::make_unique<ProgramWindow>(app.processId());
    ASSERT_TRUE(window->connected());
    ASSERT_TRUE(window->resize(640, 700));
    int headers = -1;
    EXPECT_TRUE(waitFor([&] { return (headers = subPanelHeaders(*window)) == 1; }, 20s))
        << headers << " sub-panels shown";

    ASSERT_TRUE(emulatorCommand(fifo, "plug 1.2"));
    ASSERT_TRUE(app.waitForOutput(headline(2, "1.2") + kStreaming, 30s)) << app.output();
    const uint64_t firstAtArrival = first.frameCount();
    frameshare::Reader second;
    ASSERT_TRUE(app.openServer(second, "Camera 2 Output", 10s));
    PatternFrames patterns(320, 240);
    EXPECT_TRUE(exactFrames(second, patterns, 5, 30s));

    wire::Socket controller;
    controller.sendTo(port, wire::message("/2/brightness", "i", wire::i32(7)));
    const wire::Bytes reported = wire::message("/2/brightness", "i", wire::i32(7));
    wire::Bytes state;
    EXPECT_TRUE(waitFor([&] { return app.receiveState(state, 1s) && state.find(reported) != std::string::npos; }, 30s))
        << "no state of camera 2 with its new brightness";
    EXPECT_TRUE(waitFor([&] { return app.readFile(app.registerLogPath()).find("cam1 sccb write 9b 07") != std::string::npos; },
                        10s));
    EXPECT_NE(app.readFile(app.registerLogPath()).find("cam1 sccb write 9c 63"), std::string::npos)
        << "the contrast saved for camera 2 (99) was not given to it";

    EXPECT_TRUE(waitFor([&] { return (headers = subPanelHeaders(*window)) == 2; }, 20s))
        << headers << " sub-panels shown";
    // Closed before the program ends: Xlib ends a process whose server goes away.
    window.reset();

    EXPECT_GT(first.frameCount(), firstAtArrival) << "Camera 1 stopped";
    const std::string out = app.output();
    EXPECT_EQ(occurrences(out, "Camera 1 ("), 1u) << "Camera 1 was interrupted or renumbered\n" << out;
    EXPECT_EQ(occurrences(out, "Camera 2 ("), 1u) << out;
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

// Headless and no camera at all: one line says so; the first camera plugged
// in becomes Camera 1, with its frame server and PipeWire source; unplugged
// and plugged in again it comes back under its number.
TEST(ArrivalDrill, HeadlessWithNoCameraThenOneArrivesLeavesAndComesBack) {
    std::unique_ptr<PipeWireDaemon> daemon;
    if (PipeWireDaemon::installed()) {
        daemon = std::make_unique<PipeWireDaemon>();
        ASSERT_TRUE(daemon->start()) << daemon->error();
    }
    const std::string fifo = controlFifo("arrival");
    DrillOptions options = withControl(fifo, 0);
    options.headless = true;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    ASSERT_TRUE(app.waitForOutput("No camera is attached yet: one is used as soon as it is plugged in.", 30s))
        << app.output();
    ASSERT_GT(app.oscPort(), 0) << app.output();

    ASSERT_TRUE(emulatorCommand(fifo, "plug 3"));
    ASSERT_TRUE(app.waitForOutput(headline(1, "3") + kStreaming, 30s)) << app.output();
    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output", 10s));
    PatternFrames patterns(320, 240);
    EXPECT_TRUE(exactFrames(reader, patterns, 5, 30s));
    if (daemon) {
        EXPECT_TRUE(waitFor([] { return PipeWireDaemon::nodeExists("Camera 1 Output"); }, 30s)) << app.output();
    }

    ASSERT_TRUE(emulatorCommand(fifo, "unplug 0 300"));
    ASSERT_TRUE(app.waitForOutput(headline(1, "3") + ": cannot be used: unplugged", 20s)) << app.output();
    ASSERT_TRUE(emulatorCommand(fifo, "replug 0"));
    EXPECT_TRUE(waitFor([&] { return occurrences(app.output(), headline(1, "3") + kStreaming) == 2; }, 30s))
        << app.output();
    EXPECT_TRUE(exactFrames(reader, patterns, 5, 30s)) << "not back under Camera 1 Output";
    EXPECT_EQ(occurrences(app.output(), "Camera 2 ("), 0u) << app.output();
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

// Held by another program as it arrives: said once while it stays held
// (the set-up is retried, backing off), used once it is free.
TEST(ArrivalDrill, ACameraArrivingHeldIsSaidOnceAndUsedOnceFree) {
    const std::string fifo = controlFifo("arrival");
    frameshare::Reader first;
    const auto started = headlessWithOneCamera(fifo, "2", first);
    ASSERT_TRUE(started);
    DrillApp& app = *started;

    ASSERT_TRUE(emulatorCommand(fifo, "plug 4 claim-busy"));
    const std::string held = headline(2, "4") + ": cannot be used: held by another program";
    ASSERT_TRUE(app.waitForOutput(held, 30s)) << app.output();
    // Two seconds of Camera 1's frames: several retries have run meanwhile.
    const uint64_t now = first.frameCount();
    ASSERT_TRUE(waitFor([&] { return first.frameCount() >= now + 120; }, 60s));
    EXPECT_EQ(occurrences(app.output(), "Camera 2 ("), 1u) << app.output();

    ASSERT_TRUE(emulatorCommand(fifo, "fault none@1"));
    EXPECT_TRUE(app.waitForOutput(headline(2, "4") + kStreaming, 60s)) << app.output();
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

namespace {

struct NumberingCase {
    std::string name;
    std::vector<std::string> startPorts;  // cameras at start-up
    bool byPort;                          // <CAMERAORDER>port</CAMERAORDER>
    std::vector<std::string> plugged;     // ports plugged in after start, in the same second
    std::vector<std::string> expected;    // the port of Camera 1, 2, ...
};

}  // namespace

class ArrivalNumbering : public ::testing::TestWithParam<NumberingCase> {};

// Cameras found at start-up are numbered as before (libusb's order, or by
// port); those that arrive later take the next numbers in the order they
// arrive, whatever their ports: no camera is renumbered while running.
TEST_P(ArrivalNumbering, ArrivalsTakeTheNextNumbers) {
    const NumberingCase& c = GetParam();
    const std::string fifo = controlFifo("numbering");
    DrillOptions options = withControl(fifo, int(c.startPorts.size()), c.startPorts);
    options.headless = true;
    if (c.byPort) options.moreKeys = "<CAMERAORDER>port</CAMERAORDER>\n";
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    ASSERT_GT(app.oscPort(), 0) << app.output();
    for (size_t i = 0; i < c.startPorts.size(); ++i)
        ASSERT_TRUE(app.waitForOutput(headline(int(i) + 1, c.expected[i]) + kStreaming, 30s)) << app.output();
    for (const auto& port : c.plugged) ASSERT_TRUE(emulatorCommand(fifo, "plug " + port));
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_TRUE(app.waitForOutput(headline(int(i) + 1, c.expected[i]) + kStreaming, 30s)) << app.output();
    EXPECT_EQ(occurrences(app.output(), "Camera " + std::to_string(c.expected.size() + 1) + " ("), 0u);
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArrivalNumbering,
    ::testing::Values(
        // libusb lists 1.3 before 1.1 (newest sysfs name first).
        NumberingCase{"LibusbOrderThenArrival", {"1.1", "1.3"}, false, {"1.2"}, {"1.3", "1.1", "1.2"}},
        NumberingCase{"PortOrderThenArrivalAtALowerPort", {"1.1", "1.3"}, true, {"1.2"}, {"1.1", "1.3", "1.2"}},
        NumberingCase{"NoneAtStartTwoInOneSecond", {}, false, {"4", "2"}, {"4", "2"}},
        NumberingCase{"NoneAtStartTwoInOneSecondByPort", {}, true, {"4", "2"}, {"4", "2"}}),
    [](const ::testing::TestParamInfo<NumberingCase>& info) { return info.param.name; });

// Bad input: a device that is not a camera, a camera that arrives and leaves
// at once, a flood of arrivals and removals. No crash, no hang, a line for
// each camera's change, and the camera already there loses nothing.
TEST(ArrivalDrill, BadArrivalsLeaveTheOtherCameraAlone) {
    const std::string fifo = controlFifo("arrival");
    frameshare::Reader first;
    const auto started = headlessWithOneCamera(fifo, "1", first);
    ASSERT_TRUE(started);
    DrillApp& app = *started;
    const uint64_t before = first.frameCount();

    ASSERT_TRUE(emulatorCommand(fifo, "plug-other 2 046d:c52b"));
    ASSERT_TRUE(emulatorCommand(fifo, "plug 3"));
    ASSERT_TRUE(emulatorCommand(fifo, "unplug 1"));
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(emulatorCommand(fifo, "plug 4." + std::to_string(round + 1)));
        ASSERT_TRUE(emulatorCommand(fifo, "unplug " + std::to_string(round + 2)));
    }
    // Those heard of in time got a number, and each says it cannot be used.
    ASSERT_TRUE(app.waitForOutput("Camera 2 (", 30s)) << app.output();
    const uint64_t settled = first.frameCount();
    ASSERT_TRUE(waitFor([&] { return first.frameCount() >= settled + 120; }, 60s));
    const std::string out = app.output();
    for (int number = 2; number <= 7; ++number) {
        const size_t at = out.find("Camera " + std::to_string(number) + " (");
        if (at == std::string::npos) continue;
        EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("cannot be used"), std::string::npos) << out;
    }
    PatternFrames patterns(320, 240);
    EXPECT_TRUE(exactFrames(first, patterns, 10, 30s));
    EXPECT_GT(first.frameCount(), before);
    EXPECT_EQ(occurrences(app.output(), "Camera 1 ("), 1u) << app.output();
    EXPECT_EQ(occurrences(app.output(), "Camera 8 ("), 0u) << "the device that is not a camera took a number\n"
                                                          << app.output();
    EXPECT_TRUE(app.alive());
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}
