// A display that stops answering (its X server process stopped, as a hung
// compositor or a frozen remote display does) holds up the window, never the
// cameras: frames keep reaching every frame server, and once the display
// answers again the program goes on and ends as asked.
#include <gtest/gtest.h>

#include <signal.h>

#include "DrillApp.h"
#include "FrameShareReader.h"
#include "SharedXServer.h"

using namespace std::chrono_literals;

TEST(StoppedDisplayDrill, FramesKeepReachingTheServersWhileTheDisplayDoesNotAnswer) {
    // Without shared memory every frame the window shows travels through the
    // display's socket, as to a remote display: a stopped server soon leaves
    // the window's thread blocked in a write, holding the connection's lock.
    SharedXServer display({"-extension", "MIT-SHM"});
    ASSERT_TRUE(display.ready());
    DrillOptions options;
    options.cameras = 2;
    options.ownXServer = false;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    frameshare::Reader first, second;
    ASSERT_TRUE(app.openServer(first, "Camera 1 Output"));
    ASSERT_TRUE(app.openServer(second, "Camera 2 Output"));
    ASSERT_TRUE(waitFor([&] { return first.frameCount() > 30 && second.frameCount() > 30; }, 60s));

    ASSERT_EQ(kill(display.processId(), SIGSTOP), 0);
    // Two seconds of frames from each camera while the display is stopped.
    const uint64_t firstBefore = first.frameCount(), secondBefore = second.frameCount();
    const bool flowing = waitFor(
        [&] { return first.frameCount() >= firstBefore + 120 && second.frameCount() >= secondBefore + 120; }, 30s);
    kill(display.processId(), SIGCONT);
    EXPECT_TRUE(flowing) << "camera 1: " << first.frameCount() - firstBefore
                         << " frames, camera 2: " << second.frameCount() - secondBefore;

    EXPECT_GE(app.signalAndTimeExit(SIGTERM).count(), 0);
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}
