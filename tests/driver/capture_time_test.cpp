// Every frame's capture time, frame number and lost count, against an
// emulated camera that sends frame k at k / F after its stream starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "DriverFixture.h"

namespace {

constexpr int kRate = 60;
constexpr uint64_t kPeriodNs = 1000000000ull / kRate;

struct Taken {
    uint64_t number, lost, captureNs, reapedNs, completedNs;
};

struct CaptureCase {
    const char* name;
    const char* fault;     // "" for none
    uint64_t missing;      // the number that never arrives (emulated frame missing - 1); 0 for none
    bool restart;          // the stream is stopped and started again half-way
};

class CaptureTimes : public DriverTest, public ::testing::WithParamInterface<CaptureCase> {
protected:
    // The next `count` frames as the frame thread takes them, frame by frame.
    std::vector<Taken> take(PS3EYECam& cam, int count) {
        std::vector<Taken> taken;
        std::atomic<bool> stop{false};
        uint64_t after = cam.getStream().ready_frame().sequence;
        while (int(taken.size()) < count) {
            // A guard against a stream that stopped, not a speed goal.
            const PS3EYECam::Frame frame = cam.waitForFrame(after, std::chrono::seconds(30), stop);
            if (!frame.data) {
                ADD_FAILURE() << "the stream stopped: no frame within 30 s after " << taken.size();
                break;
            }
            after = frame.sequence;
            taken.push_back({frame.number, frame.lost, frame.captureNs, frame.reapedNs, frame.completedNs});
        }
        return taken;
    }
};

// A frame reaches the host at its time k / F or later, never earlier: the
// earliest arrivals draw the camera's schedule, and a quarter of the frames
// must lie on it within two milliseconds. Not all: the emulator runs in this
// process, and a stall of the shared machine delays its frames (the numbers
// come from the camera's own time stamps and do not move).
bool onSchedule(const std::vector<Taken>& frames) {
    int64_t start = INT64_MAX;
    for (const Taken& f : frames) start = std::min(start, int64_t(f.captureNs - (f.number - 1) * kPeriodNs));
    std::vector<int64_t> late;
    for (const Taken& f : frames) late.push_back(int64_t(f.captureNs - (f.number - 1) * kPeriodNs) - start);
    std::sort(late.begin(), late.end());
    return !late.empty() && late[late.size() / 4] < 2000000;
}

// Numbers count the camera's frames from 1; the only gap is the frame the
// camera damaged or never sent, and from it on the lost count is one.
void expectNumbered(const std::vector<Taken>& frames, uint64_t missing) {
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].number, 1u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Taken& f = frames[i];
        const uint64_t expected = i + 1 + (missing != 0 && i + 1 >= missing ? 1 : 0);
        EXPECT_EQ(f.number, expected) << "frame " << i;
        EXPECT_EQ(f.lost, missing != 0 && f.number > missing ? 1u : 0u) << "frame " << i;
        // A frame spans several transfers: its last one comes back after its first.
        EXPECT_LT(f.captureNs, f.reapedNs) << "frame " << i;
        EXPECT_LE(f.reapedNs, f.completedNs) << "frame " << i;
    }
}

TEST_P(CaptureTimes, NumbersAndTimesFollowTheCamera) {
    const CaptureCase& c = GetParam();
    pseye_emu::BusOptions options;
    if (*c.fault) options.faults.push_back(c.fault);
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 1u);
    auto cam = cams[0];
    ASSERT_TRUE(cam->init(320, 240, kRate));
    EventPump pump;
    ASSERT_TRUE(cam->start()) << cam->getLastFailure();
    // A run the machine stalled through says nothing of the times: up to
    // three streams are taken, each numbered right.
    std::vector<Taken> first = take(*cam, 12);
    expectNumbered(first, c.missing);
    for (int again = 0; again < 2 && !onSchedule(first); ++again) {
        ASSERT_TRUE(returnsWithin(stopBound, [&] { cam->stop(); }));
        ASSERT_TRUE(cam->start()) << cam->getLastFailure();
        first = take(*cam, 12);
        expectNumbered(first, c.missing);
    }
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // Under a sanitizer the emulator itself keeps no schedule to judge by.
    EXPECT_TRUE(onSchedule(first)) << "capture times off the camera's schedule in three streams";
#endif
    if (c.restart) {
        ASSERT_TRUE(returnsWithin(stopBound, [&] { cam->stop(); }));
        ASSERT_TRUE(cam->start()) << cam->getLastFailure();
        const std::vector<Taken> second = take(*cam, 12);
        expectNumbered(second, 0);
        ASSERT_FALSE(second.empty());
        EXPECT_GT(second[0].captureNs, first.back().captureNs);
    }
    ASSERT_TRUE(returnsWithin(stopBound, [&] { cam->stop(); }));
}

INSTANTIATE_TEST_SUITE_P(Streams, CaptureTimes,
                         ::testing::Values(CaptureCase{"Quiet", "", 0, false},
                                           CaptureCase{"DamagedFrame", "error-bit:5,3", 6, false},
                                           CaptureCase{"SkippedPeriod", "skip-frame:5", 6, false},
                                           CaptureCase{"Restart", "", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
