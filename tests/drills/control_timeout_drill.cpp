// One of two cameras stops answering its control transfers from the start:
// the program comes up, keeps its window alive and the other camera
// publishing, and still ends cleanly on a close of its window.
#include <gtest/gtest.h>

#include "DrillApp.h"
#include "DrillReport.h"
#include "FrameShareReader.h"
#include "ProgramWindow.h"

using namespace std::chrono_literals;

TEST(ControlTimeoutDrill, ProgramStaysResponsiveAndExitsCleanly) {
    DrillOptions options;
    options.cameras = 2;
    options.faults = {"control-timeout@1"};
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);

    frameshare::Reader first;
    ASSERT_TRUE(app.openServer(first, "Camera 1 Output")) << "set-up did not finish";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return first.frameCount() >= 10; }, 60s)) << "the answering camera does not publish";
    reportFigure("seconds_for_10_frames", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    const auto start = std::chrono::steady_clock::now();
    {
        // Let go of the X server before the program ends: its server goes with it.
        ProgramWindow window(app.processId());
        ASSERT_TRUE(window.connected());
        EXPECT_NE(window.find(), 0ul) << "the X server answers and the window is there";
        ASSERT_TRUE(window.close());
    }
    ASSERT_TRUE(waitFor([&] { return !app.alive(); }, 30s)) << "closing the window did not end the program within 30 s";
    reportFigure("window_close_exit_seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}
