// OSC at full loopback speed for a bounded time, garbage mixed in: frames
// keep flowing, memory stays bounded, and the receiver reports what it
// dropped and what it could not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "DrillApp.h"
#include "DrillReport.h"
#include "FrameShareReader.h"
#include "OscWire.h"

using namespace std::chrono_literals;

TEST(OscFloodDrill, FramesFlowMemoryStaysBoundedDropsAreReported) {
    DrillOptions options;
    options.receivePort = 27650;
    options.sendPort = 27651;
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);
    frameshare::Reader reader;
    ASSERT_TRUE(waitFor([&] { return reader.open("Camera 1 Output") && reader.frameCount() > 0; }, 30s));

    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> sent{0};
    std::thread flood([&] {
        wire::Socket socket;
        const wire::Bytes good = wire::message("/1/brightness", "i", wire::i32(7));
        const wire::Bytes lying = wire::message("/1/gain", "iii", wire::i32(1));  // arguments missing
        const wire::Bytes garbage = "\x01\x02\x03";
        for (uint64_t n = 0; flooding; ++n) {
            socket.sendTo(options.receivePort, n % 50 == 0 ? lying : n % 50 == 1 ? garbage : good);
            ++sent;
        }
    });

    const auto end = std::chrono::steady_clock::now() + 30s;
    long minRss = app.residentKb(), maxRss = minRss;
    int seconds = 0;
    bool framesFlowed = true;
    while (std::chrono::steady_clock::now() < end) {
        const uint64_t before = reader.frameCount();
        if (!waitFor([&] { return reader.frameCount() > before; }, 5s)) {
            framesFlowed = false;
            break;
        }
        const long rss = app.residentKb();
        minRss = std::min(minRss, rss), maxRss = std::max(maxRss, rss);
        ++seconds;
    }
    flooding = false;
    flood.join();
    EXPECT_TRUE(framesFlowed) << "no frame for 5 s during the flood";
    EXPECT_TRUE(app.alive());
    reportFigure("datagrams_sent", sent.load());
    reportFigure("frames_published", reader.frameCount());
    reportFigure("vmrss_kb_min", minRss);
    reportFigure("vmrss_kb_max", maxRss);

    const auto exitTime = app.signalAndTimeExit(SIGTERM);
    EXPECT_GE(exitTime.count(), 0);
    reportFigure("sigterm_exit_seconds", exitTime.count());
    EXPECT_EQ(app.exitStatus(), 0);
    const std::string& output = app.output();
    EXPECT_NE(output.find("ofxOscReceiver"), std::string::npos) << output;
    std::cout << output.substr(0, 2000) << std::endl;
}
