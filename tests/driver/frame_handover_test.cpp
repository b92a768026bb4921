// The hand-over of complete frames from the thread that assembles them to a
// consumer on another thread: the frame number and its slot always belong to
// the same frame, every frame is seen at most once, and a waiting consumer is
// woken by each frame and by a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PacketBuilder.h"
#include "urb_desc.h"

using namespace packet_builder;
using ps3eye::URBDesc;
using namespace std::chrono_literals;

namespace {

void scanFrame(URBDesc& urb, uint32_t k) {
    for (const auto& transfer : frameTransfers(k + 1, k & 1, urb.frameSize, k))
        urb.pkt_scan(transfer.data(), static_cast<int>(transfer.size()));
}

// The assembling thread runs ahead of the consumer by up to `lead` frames, so
// the consumer meets the newest frame changing under every step of its
// take: the number and slot can only ever come as one pair.
TEST(FrameHandOver, EachFrameTakenIsWholeAndCarriesItsOwnNumber) {
    constexpr uint32_t kFrames = 3000;
    constexpr uint32_t lead = URBDesc::kSlotCount / 2;
    URBDesc urb;
    urb.frameSize = 2 * kPayload;
    std::atomic<uint64_t> consumed{0};
    std::atomic<bool> stop{false};

    std::thread assembler([&] {
        for (uint32_t k = 0; k < kFrames; ++k) {
            // Never laps the consumer: a slot is refilled only after the
            // frame it held was taken or passed over.
            while (k >= consumed.load() + lead && !stop.load()) std::this_thread::yield();
            scanFrame(urb, k);
        }
    });

    uint64_t last = 0, taken = 0, mismatched = 0;
    std::vector<uint8_t> copy(urb.frameSize);
    while (last < kFrames) {
        const URBDesc::ReadyFrame frame = urb.wait_for_frame(last, 5s, stop);
        ASSERT_GT(frame.sequence, last) << "no frame came, or an old one came again";
        std::memcpy(copy.data(), urb.slot(frame.slot), copy.size());
        ASSERT_TRUE(urb.frame_intact(frame.sequence));
        for (uint32_t i = 0; i < urb.frameSize; ++i)
            if (copy[i] != imageByte(uint32_t(frame.sequence - 1), i)) ++mismatched;
        last = frame.sequence;
        ++taken;
        consumed.store(last);
    }
    stop = true;
    assembler.join();
    EXPECT_EQ(mismatched, 0u);
    EXPECT_EQ(taken, kFrames) << "a consumer within the ring's depth takes every frame";
    EXPECT_EQ(urb.ready_frame().sequence, kFrames);
}

// Behind by less than the ring's depth, a consumer is given the next frame;
// further behind, the newest (the ones between are gone); across a new stream
// (slots restart at 0) the newest as well.
TEST(FrameHandOver, ALateConsumerCatchesUpFrameByFrameWhileTheRingHoldsThem) {
    URBDesc urb;
    urb.frameSize = 2 * kPayload;
    std::atomic<bool> stop{false};
    for (uint32_t k = 0; k < 5; ++k) scanFrame(urb, k);
    URBDesc::ReadyFrame frame = urb.wait_for_frame(0, 0ms, stop);
    EXPECT_EQ(frame.sequence, 1u);
    EXPECT_EQ(urb.slot(frame.slot)[100], imageByte(0, 100));
    frame = urb.wait_for_frame(3, 0ms, stop);
    EXPECT_EQ(frame.sequence, 4u);
    EXPECT_EQ(urb.slot(frame.slot)[100], imageByte(3, 100));

    for (uint32_t k = 5; k < 25; ++k) scanFrame(urb, k);
    frame = urb.wait_for_frame(4, 0ms, stop);
    EXPECT_EQ(frame.sequence, 25u) << "frame 5's slot was reused";

    urb.reset_frames();
    for (uint32_t k = 0; k < 3; ++k) scanFrame(urb, k);
    frame = urb.wait_for_frame(25, 0ms, stop);
    EXPECT_EQ(frame.sequence, 26u);
    EXPECT_EQ(frame.slot, 0u);
    frame = urb.wait_for_frame(20, 0ms, stop);
    EXPECT_EQ(frame.sequence, 28u) << "frame 21 belonged to the old stream";
}

// A consumer held up while it copies a frame finds out afterwards whether the
// copy is whole: frame_intact is true only while the slot still holds the
// frame, within one stream and across a restart (slots start again at 0).
struct HeldUpCase {
    const char* name;
    uint32_t before;  // frames of the stream before the one taken
    uint32_t after;   // frames of the same stream after it
    bool restart;     // then a new stream
    uint32_t newFrames;  // with that many frames
    bool intact;
};

class HeldUpConsumer : public ::testing::TestWithParam<HeldUpCase> {};

TEST_P(HeldUpConsumer, KnowsWhetherItsCopyIsWhole) {
    const HeldUpCase& c = GetParam();
    URBDesc urb;
    urb.frameSize = 2 * kPayload;
    uint32_t k = 0;
    for (; k <= c.before; ++k) scanFrame(urb, k);
    const URBDesc::ReadyFrame taken = urb.ready_frame();
    for (uint32_t i = 0; i < c.after; ++i, ++k) scanFrame(urb, k);
    if (c.restart) urb.reset_frames();
    for (uint32_t i = 0; i < c.newFrames; ++i, ++k) scanFrame(urb, k);

    bool whole = true;
    for (uint32_t i = 0; i < urb.frameSize; ++i)
        whole = whole && urb.slot(taken.slot)[i] == imageByte(uint32_t(taken.sequence - 1), i);
    EXPECT_EQ(urb.frame_intact(taken.sequence), c.intact);
    if (urb.frame_intact(taken.sequence)) {
        EXPECT_TRUE(whole) << "said intact, but the slot holds another frame";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldUpConsumer,
    ::testing::Values(HeldUpCase{"FourteenNewer", 3, 14, false, 0, true},
                      HeldUpCase{"FifteenNewer", 3, 15, false, 0, false},
                      HeldUpCase{"RestartedWithAFrameOverItsSlot", 0, 0, true, 1, false},
                      HeldUpCase{"RestartedWithFramesElsewhere", 5, 2, true, 1, false},
                      HeldUpCase{"RestartedWithoutAFrameYet", 5, 0, true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each wait must end on what ends it, long before its own timeout: a lost
// wake-up fails here instead of passing when the timeout runs out.
TEST(FrameHandOver, AWaitEndsOnAFrameOnAStopOrOnItsTimeout) {
    URBDesc urb;
    urb.frameSize = 2 * kPayload;
    std::atomic<bool> stop{false};
    EXPECT_EQ(urb.wait_for_frame(0, 10ms, stop).sequence, 0u) << "the timeout";

    constexpr auto timeout = 30s, woken = 15s;
    const auto waited = [](auto since) { return std::chrono::steady_clock::now() - since; };
    auto start = std::chrono::steady_clock::now();
    std::thread assembler([&] { scanFrame(urb, 0); });
    EXPECT_EQ(urb.wait_for_frame(0, timeout, stop).sequence, 1u);
    EXPECT_LT(waited(start), woken) << "the frame did not wake the wait";
    assembler.join();

    start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        stop = true;
        urb.wake_frame_waiters();
    });
    EXPECT_EQ(urb.wait_for_frame(1, timeout, stop).sequence, 1u) << "the stop, with nothing newer";
    EXPECT_LT(waited(start), woken) << "the stop did not wake the wait";
    stopper.join();
}

}  // namespace
