// The picture mode and frame rate chosen for a request, and what start then
// programs into the camera.
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace {

// Runs two tables of cases, each case on a fresh emulated camera. The first calls only init and
// compares the size, row length and rate that the camera object reports with the expected ones.
// The second also calls start, then reads the result back from the emulated sensor and bridge
// registers.
struct ModeCase {
    uint32_t width, height;
    uint8_t fps;
    uint32_t gotWidth, gotHeight;
    uint8_t gotFps;
};

class ModeAndRate : public DriverTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeAndRate, InitChoosesModeAndTableRate) {
    const ModeCase& c = GetParam();
    const auto& cams = startCameras({});
    ASSERT_EQ(cams.size(), 1u);
    ASSERT_TRUE(cams[0]->init(c.width, c.height, c.fps));
    EXPECT_EQ(cams[0]->getWidth(), c.gotWidth);
    EXPECT_EQ(cams[0]->getHeight(), c.gotHeight);
    EXPECT_EQ(cams[0]->getRowBytes(), c.gotWidth * 2);
    EXPECT_EQ(cams[0]->getFrameRate(), c.gotFps);
}

// A request wider than 320 or taller than 240 gets 640x480, as 321x240 and 100x241 show, and so
// does 0x0. The rate is the highest one of that mode not above the request: 59 gives 50 at
// 640x480, and 200 gives 187 at 320x240. A request below the lowest rate gets the lowest, so 0
// gives 15 or 30.
const ModeCase kModes[] = {
    {1920, 1080, 60, 640, 480, 60}, {640, 480, 255, 640, 480, 60}, {640, 480, 100, 640, 480, 60},
    {0, 0, 59, 640, 480, 50},       {640, 480, 45, 640, 480, 40},  {640, 480, 39, 640, 480, 30},
    {640, 480, 29, 640, 480, 15},   {640, 480, 15, 640, 480, 15},  {640, 480, 0, 640, 480, 15},
    {321, 240, 60, 640, 480, 60},   {100, 241, 60, 640, 480, 60},  {320, 240, 255, 320, 240, 205},
    {320, 240, 200, 320, 240, 187}, {160, 120, 100, 320, 240, 100}, {320, 0, 60, 320, 240, 60},
    {320, 240, 45, 320, 240, 37},   {320, 240, 40, 320, 240, 37},  {320, 240, 36, 320, 240, 30},
    {320, 240, 30, 320, 240, 30},   {320, 240, 0, 320, 240, 30},
};

// The request makes the test name, and gtest needs names to be unique, so no two rows may ask for
// the same size and rate.
INSTANTIATE_TEST_SUITE_P(Requests, ModeAndRate, ::testing::ValuesIn(kModes), [](const auto& info) {
    const ModeCase& c = info.param;
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "at" + std::to_string(c.fps);
});

// Width and height must be a mode the driver offers exactly, because the test compares the
// emulated frame size with the request itself.
struct StartCase {
    uint32_t width, height;
    uint8_t fps;
    uint8_t sensor11, sensor0d, bridgeE5;
};

class StartProgramsMode : public DriverTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartProgramsMode, CameraStreamsAtTheChosenModeAndRate) {
    const StartCase& c = GetParam();
    const auto& cams = startCameras({});
    ASSERT_EQ(cams.size(), 1u);
    ASSERT_TRUE(cams[0]->init(c.width, c.height, c.fps));
    cams[0]->start();
    EXPECT_EQ(emulated().frameWidth(), c.width);
    EXPECT_EQ(emulated().frameHeight(), c.height);
    EXPECT_EQ(emulated().sensorRegister(0x11), c.sensor11);
    EXPECT_EQ(emulated().sensorRegister(0x0d), c.sensor0d);
    EXPECT_EQ(emulated().bridgeRegister(0xe5), c.bridgeE5);
    // Two bytes per pixel: 640x480 makes 614,400 bytes and 320x240 makes 153,600.
    EXPECT_EQ(cams[0]->getStream().frameSize, c.width * 2 * c.height);
    cams[0]->stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, StartProgramsMode,
                         ::testing::Values(StartCase{640, 480, 60, 0x01, 0xc1, 0x04},
                                           StartCase{640, 480, 30, 0x04, 0x81, 0x02},
                                           StartCase{320, 240, 187, 0x01, 0x81, 0x02},
                                           StartCase{320, 240, 37, 0x03, 0x41, 0x04}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
