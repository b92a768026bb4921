// The newest frame wins: a frame that finds the PipeWire loop thread late
// waits for it alone, replaced by any newer one, so a late wake-up costs the
// frames it held back and never delays the frames after it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "ofxPipeWireConnection.h"
#include "PipeWireReader.h"
#include "SourceFixture.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kRate = 60;

// Publishes numbered frames as a camera does, from a thread of its own,
// and remembers each frame's time stamp.
class Camera {
public:
    explicit Camera(ofxPipeWireSource& source)
        : source(source), yuyv(size_t(kWidth) * kHeight * 2), rgba(size_t(kWidth) * kHeight * 4) {}

    // Publishes `count` frames a frame period apart on another thread; true
    // when they were all published within `timeout` (publishing never waits
    // for the loop thread).
    bool publish(int count, std::chrono::seconds timeout) {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread thread([&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                publishOne();
                next += std::chrono::nanoseconds(1000000000 / kRate);
                std::this_thread::sleep_until(next);
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_all();
        });
        bool inTime;
        {
            std::unique_lock<std::mutex> lock(mutex);
            inTime = finished.wait_for(lock, timeout, [&] { return done; });
        }
        thread.join();  // a publish stuck on the held lock ends when the caller lets go
        return inTime;
    }
    uint64_t newest() const { return sequence; }
    int64_t stampOf(uint64_t seq) const { return stamps.at(seq); }

private:
    void publishOne() {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        ofxPS3EyeFrame frame;
        frame.yuyv = yuyv.data();
        frame.yuyvStride = kWidth * 2;
        frame.rgba = rgba.data();
        frame.rgbaStride = kWidth * 4;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.number = ++sequence;
        frame.captureNs = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
        stamps[frame.number] = int64_t(frame.captureNs);
        source.publish(frame);
    }

    ofxPipeWireSource& source;
    std::vector<uint8_t> yuyv, rgba;
    uint64_t sequence = 1000;  // a camera that has run a while
    std::map<uint64_t, int64_t> stamps;
};

bool hasSeq(const std::vector<PipeWireReader::Arrival>& arrivals, uint64_t seq) {
    for (const auto& a : arrivals)
        if (a.seq == seq) return true;
    return false;
}

}  // namespace

class FreshnessTest : public PipeWireTest, public ::testing::WithParamInterface<int> {};

TEST_P(FreshnessTest, AfterTheLoopThreadWasHeldBackTheNewestFrameGoesOutAndNothingLags) {
    const int held = GetParam();
    ofxPipeWireSource source;
    ASSERT_TRUE(source.setup("Camera 1 Output", kWidth, kHeight, kRate));
    ASSERT_TRUE(nodeAppears("Camera 1 Output"));
    PipeWireReader reader("Camera 1 Output", SPA_VIDEO_FORMAT_YUY2, kWidth, kHeight, kRate);
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return source.isStreaming(); }, std::chrono::seconds(15)));
    Camera camera(source);
    const auto arrives = [&](uint64_t seq) {
        return reader.waitFor([&](const auto& arrivals) { return hasSeq(arrivals, seq); }, std::chrono::seconds(5));
    };
    // Running: each frame reaches the reader.
    ASSERT_TRUE(camera.publish(5, std::chrono::seconds(5)));
    ASSERT_TRUE(arrives(camera.newest()));

    reader.clear();
    const uint64_t before = camera.newest();
    {
        auto connection = ofxPipeWireConnect();
        ofxPipeWireConnection::Lock hold(*connection);
        EXPECT_TRUE(camera.publish(held, std::chrono::seconds(5))) << "publishing waited for the loop thread";
    }
    const uint64_t newest = camera.newest();
    ASSERT_TRUE(arrives(newest)) << "the newest frame did not go out";
    // The next frame the camera completes goes out next: nothing older waits.
    ASSERT_TRUE(camera.publish(1, std::chrono::seconds(5)));
    ASSERT_TRUE(arrives(newest + 1));

    const auto arrivals = reader.arrivals();
    ASSERT_EQ(arrivals.size(), 2u) << "held back frames went out after the newest";
    for (size_t i = 0; i < arrivals.size(); ++i) {
        EXPECT_EQ(arrivals[i].seq, newest + i);
        EXPECT_EQ(arrivals[i].pts, camera.stampOf(newest + i));
        EXPECT_FALSE(arrivals[i].corrupted);
    }
    EXPECT_GE(source.getFramesDropped(), uint64_t(held - 1));
    EXPECT_GT(newest, before);
}

INSTANTIATE_TEST_SUITE_P(HeldBackFor, FreshnessTest, ::testing::Values(1, 2, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_frames";
                         });
