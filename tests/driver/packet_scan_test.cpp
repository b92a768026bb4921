// Frame assembly driven directly with crafted transfers: every transition of
// the packet state machine and every way a frame is dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PacketBuilder.h"
#include "urb_desc.h"

using namespace packet_builder;
using ps3eye::PacketState;
using ps3eye::URBDesc;

namespace {

constexpr uint32_t P = kPayload;

void scan(URBDesc& urb, const std::vector<uint8_t>& bytes) {
    urb.pkt_scan(bytes.data(), static_cast<int>(bytes.size()));
}

void scan(URBDesc& urb, const PacketShape& shape) { scan(urb, packet(shape)); }

// Each setup leaves the machine in one state with a known frame time stamp:
//   Discard: a frame damaged after two packets (framePts 1, writeLen 2P)
//   First:   one packet of frame 1 (writeLen P)
//   Middle:  two packets of frame 1 (writeLen 2P)
//   Last:    frame 1 published whole (framePts 0, writeLen 0)
// The frame is 3P bytes unless a row says otherwise.
std::vector<PacketShape> setupFor(PacketState state) {
    switch (state) {
        case ps3eye::Discard: return {newOrContinuing(1, P), newOrContinuing(1, P), withError(1, P)};
        case ps3eye::First: return {newOrContinuing(1, P)};
        case ps3eye::Middle: return {newOrContinuing(1, P), newOrContinuing(1, P)};
        case ps3eye::Last: return {newOrContinuing(1, P), newOrContinuing(1, P), endOfFrame(1, P)};
    }
    return {};
}

struct Transition {
    std::string name;
    PacketState from;
    PacketShape packet;
    PacketState to;
    uint32_t writeLen;
    bool publishes;
    uint8_t workSlot;  // after the packet
    uint32_t frameSize = 3 * P;
};

class PacketTransitions : public ::testing::TestWithParam<Transition> {};

TEST_P(PacketTransitions, MovesAsTheTableSays) {
    const Transition& t = GetParam();
    URBDesc urb;
    urb.frameSize = t.frameSize;
    for (const auto& shape : setupFor(t.from)) scan(urb, shape);
    ASSERT_EQ(urb.packetState, t.from);
    const uint64_t sequenceBefore = urb.ready_frame().sequence;
    const uint8_t slotBefore = urb.workSlot;

    scan(urb, t.packet);

    EXPECT_EQ(urb.packetState, t.to);
    EXPECT_EQ(urb.writeLen, t.writeLen);
    EXPECT_EQ(urb.workSlot, t.workSlot);
    if (t.publishes) {
        EXPECT_EQ(urb.ready_frame().sequence, sequenceBefore + 1);
        EXPECT_EQ(urb.ready_frame().slot, slotBefore);
    } else {
        EXPECT_EQ(urb.ready_frame().sequence, sequenceBefore);
    }
}

// After the Last setup, frame 1 sits in slot 0 and slot 1 is being filled.
const Transition kTransitions[] = {
    // Invalid packets of every kind.
    {"DiscardInvalid", ps3eye::Discard, withError(1, P), ps3eye::Discard, 2 * P, false, 0},
    {"FirstErrorBit", ps3eye::First, withError(1, P), ps3eye::Discard, P, false, 0},
    {"MiddleErrorBit", ps3eye::Middle, withError(1, P), ps3eye::Discard, 2 * P, false, 0},
    {"MiddleHeaderLength11", ps3eye::Middle, [] { auto s = newOrContinuing(1, P); s.headerLength = 11; return s; }(),
     ps3eye::Discard, 2 * P, false, 0},
    {"MiddleNoTimeStampBit", ps3eye::Middle, [] { auto s = newOrContinuing(1, P); s.flags = 0; return s; }(),
     ps3eye::Discard, 2 * P, false, 0},
    {"MiddleShortPacket", ps3eye::Middle, [] { auto s = newOrContinuing(1, 0); s.totalSize = 11; return s; }(),
     ps3eye::Discard, 2 * P, false, 0},
    {"LastInvalid", ps3eye::Last, withError(0, P), ps3eye::Last, 0, false, 1},
    // New frames.
    {"DiscardNewFrame", ps3eye::Discard, newOrContinuing(2, P), ps3eye::First, P, false, 0},
    {"FirstNewFrameRefillsSameSlot", ps3eye::First, newOrContinuing(2, 100), ps3eye::First, 100, false, 0},
    {"MiddleNewFramePublishesShortFrame", ps3eye::Middle, newOrContinuing(2, 100), ps3eye::First, 100, true, 1},
    {"LastNewFrame", ps3eye::Last, newOrContinuing(2, P), ps3eye::First, P, false, 1},
    {"NewFrameByFidAlone", ps3eye::Last, newOrContinuing(0, P, kFid), ps3eye::First, P, false, 1},
    {"NewFrameEmptyPayload", ps3eye::Middle, newOrContinuing(2, 0), ps3eye::First, 0, true, 1},
    {"NewFrameLargerThanFrame", ps3eye::Discard, newOrContinuing(2, P), ps3eye::Discard, 0, false, 0, P - 1},
    // End of frame whose sizes add up.
    {"DiscardEofAddsUp", ps3eye::Discard, endOfFrame(1, P), ps3eye::Last, 0, false, 0},
    {"MiddleEofAddsUp", ps3eye::Middle, endOfFrame(1, P), ps3eye::Last, 0, true, 1},
    {"FirstEofAddsUp", ps3eye::First, endOfFrame(1, P), ps3eye::Last, 0, true, 1, 2 * P},
    {"MiddleHeaderOnlyEofCompletes", ps3eye::Middle, endOfFrame(1, 0), ps3eye::Last, 0, true, 1, 2 * P},
    // With a frame of P bytes the Last setup overflows, then ends cleanly unpublished.
    {"LastEofAddsUp", ps3eye::Last, endOfFrame(0, P), ps3eye::Last, 0, false, 0, P},
    // End of frame whose sizes differ, by one byte either way.
    {"DiscardEofDiffers", ps3eye::Discard, endOfFrame(1, P - 1), ps3eye::Discard, 2 * P, false, 0},
    {"FirstEofDiffers", ps3eye::First, endOfFrame(1, P), ps3eye::Discard, P, false, 0},
    {"MiddleEofOneByteShort", ps3eye::Middle, endOfFrame(1, P - 1), ps3eye::Discard, 2 * P, false, 0},
    {"MiddleEofOneByteLong", ps3eye::Middle, endOfFrame(1, P), ps3eye::Discard, 2 * P, false, 0, 3 * P - 1},
    {"LastEofDiffers", ps3eye::Last, endOfFrame(0, 10), ps3eye::Last, 0, false, 1},
    // Continuations.
    {"DiscardContinuationIgnored", ps3eye::Discard, newOrContinuing(1, P), ps3eye::Discard, 2 * P, false, 0},
    {"FirstContinuation", ps3eye::First, newOrContinuing(1, P), ps3eye::Middle, 2 * P, false, 0},
    {"MiddleContinuation", ps3eye::Middle, newOrContinuing(1, P), ps3eye::Middle, 3 * P, false, 0},
    {"MiddleEmptyContinuation", ps3eye::Middle, newOrContinuing(1, 0), ps3eye::Middle, 2 * P, false, 0},
    {"FirstEmptyContinuation", ps3eye::First, newOrContinuing(1, 0), ps3eye::Middle, P, false, 0},
    {"MiddleContinuationOverflows", ps3eye::Middle, newOrContinuing(1, P), ps3eye::Discard, 0, false, 0, 3 * P - 1},
    {"LastContinuationIgnored", ps3eye::Last, newOrContinuing(0, P), ps3eye::Last, 0, false, 1},
};

INSTANTIATE_TEST_SUITE_P(AllStatesAllKinds, PacketTransitions, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return info.param.name; });

TEST(PacketScan, ZeroLengthCompletionDropsTheFrameInProgress) {
    URBDesc urb;
    urb.frameSize = 3 * P;
    for (const auto& shape : setupFor(ps3eye::Middle)) scan(urb, shape);
    uint8_t unused = 0;
    urb.pkt_scan(&unused, 0);
    EXPECT_EQ(urb.packetState, ps3eye::Discard);
}

struct TransferCut {
    uint32_t frameSize;
    size_t transferBytes;
};

class OneTransferFrames : public ::testing::TestWithParam<TransferCut> {};

// A whole frame in one transfer: each 2,048-byte packet carries its own header,
// the last packet is shorter. 5,000 bytes are packets of 2,048, 2,048 and 904;
// 16,384 bytes are eight full packets.
TEST_P(OneTransferFrames, EveryPacketOfATransferHasItsOwnHeader) {
    URBDesc urb;
    urb.frameSize = GetParam().frameSize;
    auto transfer = frameTransfers(7, 1, urb.frameSize, 3);
    ASSERT_EQ(transfer.size(), 1u);
    ASSERT_EQ(transfer[0].size(), GetParam().transferBytes);
    scan(urb, transfer[0]);
    EXPECT_EQ(urb.packetState, ps3eye::Last);
    ASSERT_EQ(urb.ready_frame().sequence, 1u);
    for (uint32_t i = 0; i < urb.frameSize; ++i) ASSERT_EQ(urb.slot(0)[i], imageByte(3, i)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cuts, OneTransferFrames,
                         ::testing::Values(TransferCut{2 * P + 892, 5000}, TransferCut{8 * P, 16384}));

TEST(PacketScan, StreamJoinedMidFrameDropsThatFrameAndKeepsTheNext) {
    URBDesc urb;
    urb.frameSize = 320 * 2 * 240;
    auto partial = frameTransfers(1, 0, urb.frameSize, 1);
    for (size_t i = partial.size() / 2; i < partial.size(); ++i) scan(urb, partial[i]);
    EXPECT_EQ(urb.ready_frame().sequence, 0u);
    for (const auto& transfer : frameTransfers(2, 1, urb.frameSize, 2)) scan(urb, transfer);
    EXPECT_EQ(urb.ready_frame().sequence, 1u);
    // The dropped frame never advanced the ring: the first whole frame takes slot 0.
    EXPECT_EQ(urb.ready_frame().slot, 0u);
    EXPECT_EQ(urb.workSlot, 1);
}

TEST(PacketScan, TwentyFramesWrapTheRingAndThePacketsAtTheirSlots) {
    URBDesc urb;
    urb.frameSize = 320 * 2 * 240;
    uint64_t lastTime = 0;
    for (uint32_t k = 0; k < 20; ++k) {
        for (const auto& transfer : frameTransfers(k + 1, k & 1, urb.frameSize, k)) scan(urb, transfer);
        const URBDesc::ReadyFrame ready = urb.ready_frame();
        ASSERT_EQ(ready.slot, k % 16) << "frame " << k;
        ASSERT_EQ(ready.sequence, k + 1u);
        ASSERT_GE(ready.completedNs, lastTime);
        lastTime = ready.completedNs;
        // A frame stays whole until the ring is about to reuse its slot.
        EXPECT_TRUE(urb.frame_intact(ready.sequence));
        if (k >= 15) {
            EXPECT_FALSE(urb.frame_intact(ready.sequence - 15)) << "frame " << k;
        }
        if (k >= 14) {
            EXPECT_TRUE(urb.frame_intact(ready.sequence - 14)) << "frame " << k;
        }
        const uint8_t* slot = urb.frameRing + (k % 16) * 153600;
        ASSERT_EQ(slot, urb.slot(k % 16));
        for (uint32_t i = 0; i < urb.frameSize; i += 997) ASSERT_EQ(slot[i], imageByte(k, i));
    }
    EXPECT_EQ(urb.workSlot, 20 % 16);
}

TEST(PacketScan, ErrorMidFrameDropsOnlyThatFrame) {
    URBDesc urb;
    urb.frameSize = 320 * 2 * 240;
    auto damaged = frameTransfers(1, 0, urb.frameSize, 1);
    damaged[2][2048 + 1] |= kError;  // second packet of the third transfer
    for (const auto& transfer : damaged) scan(urb, transfer);
    EXPECT_EQ(urb.ready_frame().sequence, 0u);
    for (const auto& transfer : frameTransfers(2, 1, urb.frameSize, 2)) scan(urb, transfer);
    EXPECT_EQ(urb.ready_frame().sequence, 1u);
    EXPECT_EQ(urb.slot(urb.ready_frame().slot)[12345], imageByte(2, 12345));
}

// A new stream starts at slot 0, but its frames keep counting on: a consumer
// that took frame 1 of the old stream must see frame 1 of the new one as new.
TEST(PacketScan, ResetRestartsSlotsButNotTheFrameSequence) {
    URBDesc urb;
    urb.frameSize = 2 * P;
    for (const auto& transfer : frameTransfers(4, 0, urb.frameSize, 0)) scan(urb, transfer);
    ASSERT_EQ(urb.ready_frame().sequence, 1u);
    urb.reset_frames();
    EXPECT_EQ(urb.workSlot, 0);
    EXPECT_EQ(urb.framePts, 0u);
    for (const auto& transfer : frameTransfers(4, 0, urb.frameSize, 0)) scan(urb, transfer);
    EXPECT_EQ(urb.ready_frame().sequence, 2u);
    EXPECT_EQ(urb.ready_frame().slot, 0u);
}

}  // namespace
