// Ending the program while two cameras stream, by SIGTERM or by closing its
// window, or by SIGTERM when it runs without one: it ends with status 0, each camera's stream is stopped and its LED
// switched off (seen in the emulator's register log), and the frame servers'
// shared memory is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "DrillApp.h"
#include "DrillReport.h"
#include "FrameShareNames.h"
#include "FrameShareReader.h"
#include "ProgramWindow.h"

using namespace std::chrono_literals;

namespace {

struct ExitCase {
    const char* name;
    int width, height;
    bool closeWindow;  // else SIGTERM
    bool headless = false;
};

// The value of the last write to a bridge register of a camera, or -1.
int lastBridgeWrite(const std::string& log, int camera, const std::string& reg) {
    const std::string prefix = "cam" + std::to_string(camera) + " ctrl 40 01 0000 " + reg + " 1 ";
    int value = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) value = std::stoi(line.substr(prefix.size()), nullptr, 16);
    return value;
}

class ExitDrill : public testing::TestWithParam<ExitCase> {};

}  // namespace

TEST_P(ExitDrill, EndsCleanlyWithStreamsStoppedAndServersReleased) {
    const ExitCase& c = GetParam();
    DrillOptions options;
    options.cameras = 2;
    options.width = c.width;
    options.height = c.height;
    options.logRegisters = true;
    options.headless = c.headless;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);

    // Past start-up, with the frame loop in its steady state: a few frames from each camera.
    const std::vector<std::string> servers{"Camera 1 Output", "Camera 2 Output"};
    for (const auto& name : servers) {
        frameshare::Reader reader;
        ASSERT_TRUE(app.openServer(reader, name, 120s)) << name;
        ASSERT_TRUE(waitFor([&] { return reader.frameCount() >= 3; }, 120s)) << name;
    }

    const auto start = std::chrono::steady_clock::now();
    if (c.closeWindow) {
        ProgramWindow window(app.processId());
        ASSERT_TRUE(window.connected());
        ASSERT_TRUE(window.close()) << "the program's window was not found";
    } else {
        kill(app.processId(), SIGTERM);
    }
    ASSERT_TRUE(waitFor([&] { return !app.alive(); }, 30s)) << "the program did not end within 30 s";
    const std::chrono::duration<double> exitTime = std::chrono::steady_clock::now() - start;
    reportFigure("exit_seconds", exitTime.count());
    EXPECT_EQ(app.exitStatus(), 0) << app.output();

    const std::string log = app.readFile(app.registerLogPath());
    for (int cam = 0; cam < 2; ++cam) {
        SCOPED_TRACE(cam);
        const std::string name = "cam" + std::to_string(cam);
        EXPECT_NE(log.find(name + " stream off"), std::string::npos);
        EXPECT_EQ(lastBridgeWrite(log, cam, "00e0"), 0x09) << "streaming not stopped";
        const int led = lastBridgeWrite(log, cam, "0023");
        ASSERT_GE(led, 0);
        EXPECT_EQ(led & 0x80, 0) << "LED left on";
    }
    // Another program on this machine may already hold the name again.
    const auto heldByOther = [&](const std::string& name) {
        for (const auto& server : frameshare::Reader::listServers())
            if (server.name == name && server.ownerPid != app.processId()) return true;
        return false;
    };
    for (const auto& name : servers) {
        if (!heldByOther(name)) {
            EXPECT_FALSE(std::filesystem::exists("/dev/shm" + frameshare::segmentName(name))) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitDrill,
                         testing::Values(ExitCase{"Sigterm320x240", 320, 240, false},
                                         ExitCase{"WindowClosed320x240", 320, 240, true},
                                         ExitCase{"Sigterm640x480", 640, 480, false},
                                         ExitCase{"WindowClosed640x480", 640, 480, true},
                                         ExitCase{"HeadlessSigterm320x240", 320, 240, false, true}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });
