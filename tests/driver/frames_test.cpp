// Whole frames from the emulated camera, and the hand-over rules of
// isNewFrame and getLastFramePointer.
#include <gtest/gtest.h>

#include <cstring>

#include "DriverFixture.h"

namespace {

// The emulated frame index whose pattern `frame` holds, or -1.
int64_t patternIndex(const uint8_t* frame, unsigned width, unsigned height, uint64_t upTo, bool flipH = false,
                     bool flipV = false) {
    // Two bytes per pixel, so 320 x 240 takes 153600 bytes; one buffer serves every candidate.
    std::vector<uint8_t> expected(width * 2 * height);
    // The bound is inclusive and must reach the newest frame the camera may have sent, or a good
    // picture would come back as -1.
    for (uint64_t k = 0; k <= upTo; ++k) {
        pseye_emu::pattern_frame(width, height, uint32_t(k), flipH, flipV, expected.data());
        if (std::memcmp(frame, expected.data(), expected.size()) == 0) return int64_t(k);
    }
    return -1;
}

class Frames : public DriverTest {
protected:
    // Gives null when the bus does not list exactly one camera or init fails, so callers assert
    // the pointer before using it.
    CameraPtr startStreaming(uint32_t width, uint32_t height, bool flipH = false, bool flipV = false) {
        const auto& cams = startCameras({});
        if (cams.size() != 1 || !cams[0]->init(width, height, 60)) return nullptr;
        // Set before the stream starts, so that no picture in the default orientation reaches a
        // comparison that expects a flipped one.
        cams[0]->setFlip(flipH, flipV);
        cams[0]->start();
        return cams[0];
    }
};

struct SizeCase {
    unsigned width, height;
    bool flipH, flipV;
};

class WholeFrames : public Frames, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WholeFrames, EqualTheCameraPictureByteForByte) {
    const SizeCase& c = GetParam();
    auto cam = startStreaming(c.width, c.height, c.flipH, c.flipV);
    ASSERT_TRUE(cam);
    EventPump pump;
    for (int taken = 0; taken < 3; ++taken) {
        // Taking the pointer below marks the frame as seen, so each round waits here for a newer
        // one.
        ASSERT_TRUE(eventually(10, [&] { return cam->isNewFrame(); }));
        const uint8_t* frame = cam->getLastFramePointer();
        // Copy at once, as a consumer does: the ring reuses the slot later.
        std::vector<uint8_t> copy(frame, frame + c.width * 2 * c.height);
        EXPECT_GE(patternIndex(copy.data(), c.width, c.height, emulated().framesSent() + 1, c.flipH, c.flipV), 0)
            << "frame " << taken << " is not a whole camera frame";
    }
    pump.stop();
    cam->stop();
    // Matching pictures would not reveal a frame lost between two takes; the drop count does.
    EXPECT_EQ(cam->getStream().framesDropped.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WholeFrames,
                         ::testing::Values(SizeCase{640, 480, false, false}, SizeCase{320, 240, false, false},
                                           SizeCase{320, 240, true, true}, SizeCase{640, 480, true, false}),
                         [](const auto& info) {
                             // Gives names such as 320x240FlipHFlipV, using only characters that
                             // gtest accepts in a test name.
                             const SizeCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.flipH ? "FlipH" : "") +
                                    (c.flipV ? "FlipV" : "");
                         });

TEST_F(Frames, NewFrameIsSeenOnceAndOnlyAfterItArrives) {
    auto cam = startStreaming(320, 240);
    ASSERT_TRUE(cam);
    // Nothing handles events yet, so nothing can have been assembled.
    EXPECT_FALSE(cam->isNewFrame());
    {
        // The block limits the pump's life: events stop being handled at the closing brace, while
        // the camera stays started.
        EventPump pump;
        ASSERT_TRUE(eventually(10, [&] { return cam->isNewFrame(); }));
    }
    // With the pump gone no frame can arrive meanwhile.
    EXPECT_TRUE(cam->isNewFrame());
    EXPECT_TRUE(cam->isNewFrame());  // asking changes nothing
    const uint8_t* first = cam->getLastFramePointer();
    // Taking the pointer is what clears the new state; asking did not.
    EXPECT_FALSE(cam->isNewFrame());
    EXPECT_EQ(cam->getLastFramePointer(), first);  // same frame again, still not new
    {
        EventPump pump;
        // A second pump picks up the same stream, and a later frame sets the new state again
        // without another start.
        ASSERT_TRUE(eventually(10, [&] { return cam->isNewFrame(); }));
    }
    cam->stop();
}

TEST_F(Frames, TwentyFramesNotTakenGiveTheNewest) {
    auto cam = startStreaming(320, 240);
    ASSERT_TRUE(cam);
    {
        EventPump pump;
        // Twenty is more than the ring's 16 slots, so the ring has wrapped and the oldest frames
        // are overwritten.
        ASSERT_TRUE(eventually(20, [&] { return cam->getStream().framesPublished.load() >= 20; }));
    }
    // Read once the pump is gone, so the count cannot move between here and the slot arithmetic
    // below.
    const uint64_t published = cam->getStream().framesPublished.load();
    // A dropped frame would use up a camera number without being published, and the number
    // expected below would no longer fit.
    ASSERT_EQ(cam->getStream().framesDropped.load(), 0u);
    ASSERT_TRUE(cam->isNewFrame());
    const uint8_t* frame = cam->getLastFramePointer();
    // Slots fill in order from 0 and wrap at 16, each 320 * 240 * 2 = 153600 bytes. With 20
    // published the newest is in slot 19 % 16 = 3, at byte 460800.
    EXPECT_EQ(frame, cam->getStream().frameRing + ((published - 1) % 16) * 153600);
    // Frames are numbered from 0 and none was dropped: the newest is number published - 1.
    EXPECT_EQ(patternIndex(frame, 320, 240, published + 1), int64_t(published - 1));
    // One take passes over all the older frames as well; they are not offered afterwards.
    EXPECT_FALSE(cam->isNewFrame());
    cam->stop();
}

TEST_F(Frames, StreamJoinedMidFrameStartsWithTheFirstWholeFrame) {
    pseye_emu::BusOptions options;
    options.faults = {"mid-frame-start"};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 1u);
    ASSERT_TRUE(cams[0]->init(320, 240, 60));
    cams[0]->start();
    EventPump pump;
    ASSERT_TRUE(eventually(10, [&] { return cams[0]->getStream().framesPublished.load() >= 1; }));
    pump.stop();
    // The partial picture at the start counts as exactly one drop, and the whole frames after it
    // add none.
    EXPECT_EQ(cams[0]->getStream().framesDropped.load(), 1u);
    cams[0]->stop();
}

struct DamageCase {
    // Handed to the emulator unchanged as its only fault.
    std::string fault;
};

class DamagedFrames : public Frames, public ::testing::WithParamInterface<DamageCase> {};

// Frame 1 is damaged; frames 0 and 2 onwards arrive whole.
TEST_P(DamagedFrames, DropOnlyTheDamagedFrame) {
    pseye_emu::BusOptions options;
    options.faults = {GetParam().fault};
    const auto& cams = startCameras(options);
    ASSERT_EQ(cams.size(), 1u);
    CameraPtr cam = cams[0];
    ASSERT_TRUE(cam->init(320, 240, 60));
    cam->start();
    {
        EventPump pump;
        // With frame 1 lost, four published frames are at best 0, 2, 3 and 4, so the newest lies
        // well past the damage.
        ASSERT_TRUE(eventually(10, [&] { return cam->getStream().framesPublished.load() >= 4; }));
    }
    EXPECT_GE(cam->getStream().framesDropped.load(), 1u);
    const uint8_t* newest = cam->getLastFramePointer();
    // A result of -1 would mean that damaged bytes were published, and 0 or 1 that the stream
    // never got past the fault; 2 or more rules out both.
    EXPECT_GE(patternIndex(newest, 320, 240, emulated().framesSent() + 1), 2);
    cam->stop();
}

// Cases are named by index, Case0 to Case3, because the fault strings hold colons and hyphens,
// which gtest does not allow in names.
INSTANTIATE_TEST_SUITE_P(Faults, DamagedFrames,
                         ::testing::Values(DamageCase{"error-bit:1,3"}, DamageCase{"short-frame:1"},
                                           DamageCase{"long-frame:1"}, DamageCase{"bad-header:1"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
