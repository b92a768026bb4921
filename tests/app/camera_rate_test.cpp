// A camera's measured rate and the lines said when it falls short or stalls,
// driven by a clock of the test's own (looks every half second, as the
// program looks).
#include <gtest/gtest.h>

#include <cmath>

#include "CameraRate.h"

namespace {

struct Look {
    double seconds;  // from this time on
    double fps;      // frames delivered a second (0: none)
};

// Looks every half second for `until` seconds while the camera delivers at
// the rates given; returns every line said, with the time it was said.
std::vector<std::pair<double, std::string>> run(const std::vector<Look>& script, double until, bool streaming = true) {
    CameraRate rate;
    std::vector<std::pair<double, std::string>> said;
    double frames = 0, now = 0;
    for (; now <= until + 1e-9; now += 0.5) {
        double fps = 0;
        for (const Look& l : script)
            if (now > l.seconds) fps = l.fps;
        frames += fps * 0.5;
        const std::string line = rate.observe(now, uint64_t(std::floor(frames)), streaming, 60, 2);
        if (!line.empty()) said.emplace_back(now, line);
    }
    return said;
}

}  // namespace

TEST(CameraRate, AFullRateSaysNothingAndMeasuresItsRate) {
    EXPECT_TRUE(run({{0, 60}}, 20).empty());
    CameraRate rate;
    for (int i = 0; i <= 8; ++i) rate.observe(i * 0.5, uint64_t(i * 30), true, 60, 1);
    EXPECT_NEAR(rate.measured(), 60, 0.5);
}

TEST(CameraRate, ShortOfRateForFiveSecondsIsSaidOnceThenItsReturn) {
    const auto said = run({{0, 60}, {3, 41}, {15, 60}}, 25);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].second, "Camera 2 delivers 41 of 60 frames per second");
    EXPECT_GE(said[0].first, 3 + 5);
    EXPECT_LE(said[0].first, 3 + 5.5);
    EXPECT_EQ(said[1].second, "Camera 2 delivers its 60 frames per second again");
    EXPECT_NEAR(said[1].first, 15.5, 0.6);
}

TEST(CameraRate, ShortSpellsUnderFiveSecondsOrAtNinetyPercentSayNothing) {
    EXPECT_TRUE(run({{0, 60}, {3, 30}, {7, 60}, {8, 30}, {12, 60}}, 20).empty());
    EXPECT_TRUE(run({{0, 60}, {3, 54}}, 20).empty()) << "90% of the rate is enough";
}

TEST(CameraRate, NoFrameForTwoSecondsIsAStallSaidOnce) {
    const auto said = run({{0, 60}, {4, 0}, {14, 60}}, 20);
    ASSERT_EQ(said.size(), 2u) << said.back().second;
    EXPECT_EQ(said[0].second, "Camera 2 stalled: no frame for 2 seconds while streaming");
    EXPECT_NEAR(said[0].first, 6, 0.6);
    EXPECT_EQ(said[1].second, "Camera 2 delivers its 60 frames per second again");
}

TEST(CameraRate, ACameraThatDoesNotStreamIsNotWatched) {
    EXPECT_TRUE(run({{0, 0}}, 20, false).empty());
}
