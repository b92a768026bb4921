// What the program says of a bus carrying more than it can and of a camera
// that delivers fewer frames than its rate, among emulated cameras whose
// pace the emulator sets (the pace fault) while the program runs.
#include <gtest/gtest.h>

#include <regex>

#include "ControlFifo.h"
#include "DrillApp.h"
#include "DrillChecks.h"

using namespace std::chrono_literals;

namespace {

bool waitForMatch(DrillApp& app, const std::string& pattern, std::chrono::seconds bound) {
    const std::regex wanted(pattern);
    return waitFor([&] { return std::regex_search(app.output(), wanted); }, bound);
}

}  // namespace

// One camera at 640 x 480 and 60 frames per second fits a bus; a second
// plugged in beside it does not: said once, when the second comes up.
TEST(RateDrill, AnArrivalThatOverloadsItsBusIsSaidOnce) {
    const std::string fifo = controlFifo("rate");
    DrillOptions options;
    options.cameras = 1;
    options.width = 640;
    options.height = 480;
    options.headless = true;
    options.launcherArgs = {"--control", fifo, "--ports", "1"};
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    ASSERT_TRUE(app.waitForOutput("Camera 1 (bus 1 port 1): 640 x 480 at 60 frames per second", 30s)) << app.output();
    ASSERT_TRUE(emulatorCommand(fifo, "plug 2"));
    const std::string line =
        "bus 1 carries cameras 1 and 2 at 640 x 480, 60 frames per second: 73.7 MB/s, more than one USB 2.0 bus "
        "delivers (about 40 MB/s); frames will be lost: move a camera to a port on another bus, or lower the rate "
        "or size";
    ASSERT_TRUE(app.waitForOutput(line, 30s)) << app.output();
    // Unplugged and back, the same situation is not said again.
    ASSERT_TRUE(emulatorCommand(fifo, "unplug 1"));
    ASSERT_TRUE(app.waitForOutput("Camera 2 (bus 1 port 2): cannot be used: unplugged", 20s)) << app.output();
    ASSERT_TRUE(emulatorCommand(fifo, "replug 1"));
    EXPECT_TRUE(waitFor([&] { return occurrences(app.output(), "Camera 2 (bus 1 port 2): 640 x 480") == 2; }, 30s))
        << app.output();
    EXPECT_EQ(occurrences(app.output(), "bus 1 carries"), 1u) << app.output();
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
}

// Paced at 41 frames a second for longer than 5 s, the camera says what it
// delivers, and that it is back once paced at its rate again; with no frame
// at all for 2 s it says it stalled.
TEST(RateDrill, ASlowCameraAndAStalledOneSaySo) {
    const std::string fifo = controlFifo("rate");
    DrillOptions options;
    options.cameras = 1;
    options.headless = true;
    options.launcherArgs = {"--control", fifo};
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    ASSERT_TRUE(app.waitForOutput(": 320 x 240 at 60 frames per second", 30s)) << app.output();

    ASSERT_TRUE(emulatorCommand(fifo, "fault pace:41@0"));
    ASSERT_TRUE(waitForMatch(app, "Camera 1 delivers (39|40|41|42|43) of 60 frames per second", 30s)) << app.output();
    ASSERT_TRUE(emulatorCommand(fifo, "fault none@0"));
    ASSERT_TRUE(app.waitForOutput("Camera 1 delivers its 60 frames per second again", 30s)) << app.output();

    ASSERT_TRUE(emulatorCommand(fifo, "fault pace:0@0"));
    ASSERT_TRUE(app.waitForOutput("Camera 1 stalled: no frame for 2 seconds while streaming", 30s)) << app.output();
    ASSERT_TRUE(emulatorCommand(fifo, "fault none@0"));
    EXPECT_TRUE(waitFor([&] { return occurrences(app.output(), "frames per second again") == 2; }, 30s))
        << app.output();
    EXPECT_EQ(occurrences(app.output(), "delivers 4"), 1u) << "the slow spell was said more than once\n"
                                                          << app.output();
    EXPECT_EQ(occurrences(app.output(), "stalled"), 1u) << app.output();
    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}
