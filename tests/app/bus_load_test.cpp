// What the cameras on each USB bus need against what a USB 2.0 bus carries.
#include <gtest/gtest.h>

#include "BusLoad.h"

namespace {

// One row of the table: the name becomes the test's suffix, so it must be unique and hold only
// letters, digits or underscores, as GoogleTest requires.
struct LoadCase {
    std::string name;
    // Each entry gives camera number, bus number, width, height and frames per second, in that
    // order.
    std::vector<CameraLoad> cameras;
    // One line for each overloaded bus, by rising bus number; empty when no bus carries too much.
    std::vector<std::string> lines;
};

// The tail of each expected line, compared to the letter, so rewording the advice means changing
// it here too.
const std::string kAdvice =
    "more than one USB 2.0 bus delivers (about 40 MB/s); frames will be lost: move a camera to a port on another "
    "bus, or lower the rate or size";

}  // namespace

class BusLoads : public ::testing::TestWithParam<LoadCase> {};

// Comparing whole vectors checks the number of lines, their order and their exact text together.
TEST_P(BusLoads, SayEachOverloadedBusOnce) { EXPECT_EQ(busOverloads(GetParam().cameras), GetParam().lines); }

// The figures follow from two bytes a pixel and a million bytes to the MB: 640 x 480 x 2 x 60 is
// 36.9 MB/s, and two cameras of 500 x 400 at 50 make exactly 40. Cameras are listed by number
// whatever their order in the input, and a mode they share is written once.
INSTANTIATE_TEST_SUITE_P(
    Table, BusLoads,
    ::testing::Values(
        LoadCase{"NoCamera", {}, {}},
        // 36.9 MB/s: within what a bus carries.
        LoadCase{"OneCameraAt60", {{1, 1, 640, 480, 60}}, {}},
        // 46.1 MB/s from a single camera.
        LoadCase{"OneCameraAt75", {{1, 1, 640, 480, 75}}, {"bus 1 carries camera 1 at 640 x 480, 75 frames per second: 46.1 MB/s, " + kAdvice}},
        LoadCase{"TwoAt60OnOneBus",
                 {{1, 1, 640, 480, 60}, {2, 1, 640, 480, 60}},
                 {"bus 1 carries cameras 1 and 2 at 640 x 480, 60 frames per second: 73.7 MB/s, " + kAdvice}},
        LoadCase{"TwoAt60OnTwoBuses", {{1, 1, 640, 480, 60}, {2, 2, 640, 480, 60}}, {}},
        // Exactly 40 MB/s is not more than a bus delivers.
        LoadCase{"AtTheLimit", {{1, 3, 500, 400, 50}, {2, 3, 500, 400, 50}}, {}},
        LoadCase{"ThreeSmallOnesAt187",
                 {{3, 2, 320, 240, 187}, {1, 2, 320, 240, 187}, {2, 2, 320, 240, 187}},
                 {"bus 2 carries cameras 1, 2 and 3 at 320 x 240, 187 frames per second: 86.2 MB/s, " + kAdvice}},
        LoadCase{"MixedModesAndTwoBuses",
                 {{1, 2, 640, 480, 60}, {2, 2, 320, 240, 150}, {3, 1, 640, 480, 60}, {4, 1, 640, 480, 30}},
                 {"bus 1 carries cameras 3 (640 x 480, 60 frames per second) and 4 (640 x 480, 30 frames per second): "
                  "55.3 MB/s, " + kAdvice,
                  "bus 2 carries cameras 1 (640 x 480, 60 frames per second) and 2 (320 x 240, 150 frames per second): "
                  "59.9 MB/s, " + kAdvice}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });
