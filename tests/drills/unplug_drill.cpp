// One of two cameras unplugged mid-stream: the program keeps running, the
// other camera keeps publishing, the unplugged one stops, and SIGTERM still
// ends the program cleanly.
#include <gtest/gtest.h>

#include "DrillApp.h"
#include "DrillReport.h"
#include "FrameShareReader.h"

using namespace std::chrono_literals;

TEST(UnplugDrill, OtherCameraKeepsPublishingAndSigtermEndsCleanly) {
    DrillOptions options;
    options.cameras = 2;
    options.faults = {"disconnect:60@1"};
    options.logRegisters = true;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);

    frameshare::Reader first, second;
    ASSERT_TRUE(app.openServer(first, "Camera 1 Output", 20s));
    ASSERT_TRUE(app.openServer(second, "Camera 2 Output", 20s));
    ASSERT_TRUE(waitFor([&] { return second.frameCount() > 0; }, 20s)) << "camera 2 never published";
    ASSERT_TRUE(waitFor([&] { return app.readFile(app.registerLogPath()).find("cam1 unplugged") != std::string::npos; },
                        60s));

    // A frame grabbed just before the unplug may still be published; after
    // that, camera 2's count must stand still while camera 1's keeps rising.
    uint64_t mark = first.frameCount();
    ASSERT_TRUE(waitFor([&] { return first.frameCount() >= mark + 20; }, 30s)) << "camera 1 stopped after the unplug";
    const uint64_t secondAfterUnplug = second.frameCount();
    mark = first.frameCount();
    ASSERT_TRUE(waitFor([&] { return first.frameCount() >= mark + 60; }, 60s)) << "camera 1 stopped after the unplug";
    EXPECT_EQ(second.frameCount(), secondAfterUnplug) << "the unplugged camera still publishes";
    EXPECT_TRUE(app.alive());
    reportFigure("camera1_frames", first.frameCount());
    reportFigure("camera2_frames", second.frameCount());

    const auto exitTime = app.signalAndTimeExit(SIGTERM);
    EXPECT_GE(exitTime.count(), 0) << "SIGTERM did not end the program within 30 s";
    reportFigure("sigterm_exit_seconds", exitTime.count());
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}
