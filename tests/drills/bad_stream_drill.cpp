// The camera's stream goes bad while the program runs: every frame the
// program publishes is read and must be exactly a converted emulator frame.
// A faulted frame is never published; publishing goes on after it.
//
// The one tolerated exception: a frame whose end-of-frame packet is lost
// (its header unreadable) is closed by the driver when the next frame begins,
// so it may be published holding every packet but the last; its rows up to
// that last packet must still be exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "DrillApp.h"
#include "DrillReport.h"
#include "FrameShareReader.h"
#include "PatternFrames.h"

using namespace std::chrono_literals;

namespace {

constexpr unsigned width = 320, height = 240;
// 320x240: 75 full packets of 2036 bytes, then the end-of-frame packet.
constexpr int endOfFramePacket = 75;
// Rows complete before the end-of-frame packet's 900 bytes (YUYV, 2 bytes a pixel).
constexpr unsigned rowsBeforeLastPacket = (2036 * endOfFramePacket) / (2 * width);

struct FaultedFrame {
    std::string fault;
    int64_t frame;
    bool mayPublishTruncated;
};

struct StreamCase {
    const char* name;
    std::vector<FaultedFrame> faults;
    bool streamEnds;  // the driver ends streaming on a stalled endpoint; the program runs on
};

const std::string eof = std::to_string(endOfFramePacket);

std::vector<StreamCase> cases() {
    return {
        {"FirstPacketsAndLengths",
         {{"error-bit:60", 60, false},
          {"bad-header:75," + eof, 75, true},
          {"short-frame:90", 90, false},
          {"long-frame:105", 105, false}},
         false},
        {"MiddleAndLastPackets", {{"error-bit:60," + eof, 60, false}, {"bad-header:75,30", 75, false}}, false},
        {"StalledEndpoint", {{"error-bit:40,30", 40, false}, {"bulk-stall:60", 60, false}}, true},
    };
}

class BadStreamDrill : public testing::TestWithParam<StreamCase> {};

}  // namespace

TEST_P(BadStreamDrill, OnlyExactFramesArePublishedAndPublishingResumes) {
    const StreamCase& c = GetParam();
    DrillOptions options;
    for (const auto& f : c.faults) options.faults.push_back(f.fault);
    DrillApp app(options);
    ASSERT_GT(app.waitForProcess(), 0);

    frameshare::Reader reader;
    ASSERT_TRUE(app.openServer(reader, "Camera 1 Output", 20s));

    std::map<int64_t, bool> faulted;  // frame -> may be published truncated
    int64_t lastFault = 0;
    for (const auto& f : c.faults) faulted[f.frame] = f.mayPublishTruncated, lastFault = std::max(lastFault, f.frame);

    PatternFrames patterns(width, height);
    FrameNumbers numbers;
    std::vector<int64_t> published;
    int truncated = 0, unreadFrames = 0;
    uint64_t lastSeen = 0;
    frameshare::Frame frame;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    const auto done = [&] {
        return c.streamEnds ? false : !published.empty() && published.back() >= lastFault + 30;
    };
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "publishing stopped; last emulator frame seen " << (published.empty() ? -1 : published.back());
        const auto status = reader.waitForFrame(lastSeen, c.streamEnds ? 3s : 1s, frame);
        ASSERT_NE(status, frameshare::Reader::Status::serverGone);
        if (status != frameshare::Reader::Status::frame) {
            // The stall ends the stream without a register write to wait
            // for: three seconds without a frame (at 60 frames/s) is the end.
            if (c.streamEnds && !published.empty()) break;
            continue;
        }
        if (lastSeen > 0) unreadFrames += int(frame.frameNumber - lastSeen - 1);
        lastSeen = frame.frameNumber;

        int k = patterns.identify(frame);
        if (k < 0) {
            const int top = patterns.candidate(frame);
            ASSERT_GE(top, 0) << "published frame " << frame.frameNumber << " is no emulator frame";
            const int64_t n = numbers.unwrap(top);
            ASSERT_TRUE(faulted.count(n) && faulted[n])
                << "published frame " << frame.frameNumber << " holds a damaged emulator frame " << n;
            EXPECT_GE(patterns.matchingRows(frame, top), rowsBeforeLastPacket);
            ++truncated;
            published.push_back(n);
            continue;
        }
        const int64_t n = numbers.unwrap(k);
        EXPECT_FALSE(faulted.count(n)) << "faulted emulator frame " << n << " was published whole";
        published.push_back(n);
    }

    ASSERT_FALSE(published.empty());
    if (c.streamEnds) {
        EXPECT_LT(published.back(), lastFault) << "frames published after the endpoint stalled";
        EXPECT_TRUE(app.alive());
        faulted.erase(lastFault);
    }
    for (const auto& [n, mayTruncate] : faulted) {
        const auto after = std::upper_bound(published.begin(), published.end(), n);
        ASSERT_NE(after, published.end());
        reportFigure("first_published_after_" + std::to_string(n), *after);
    }
    reportFigure("published_frames_read", published.size());
    reportFigure("published_frames_not_read", unreadFrames);
    reportFigure("truncated_frames_published", truncated);

    const auto exitTime = app.signalAndTimeExit(SIGTERM);
    EXPECT_GE(exitTime.count(), 0);
    reportFigure("sigterm_exit_seconds", exitTime.count());
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Faults, BadStreamDrill, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });
