/*
 * Messages are logged while a LogCapture is in scope, then its entries are compared by level,
 * module and text. The limiter's test passes in its own time points, so a minute and a half of
 * repeats runs without waiting.
 */
#include "ofLog.h"

#include <gtest/gtest.h>

#include "LogCapture.h"

TEST(Log, ModuleAndPiecesJoinedWithoutSeparators) {
    LogCapture capture;
    ofLogWarning("ofxPS3EyeGrabber::initGrabber") << "Device id is out of range: " << -1;
    ofLogError("ofXml", "parse error: bad");
    ASSERT_EQ(capture.entries().size(), 2u);
    EXPECT_EQ(capture.entries()[0].level, OF_LOG_WARNING);
    EXPECT_EQ(capture.entries()[0].module, "ofxPS3EyeGrabber::initGrabber");
    EXPECT_EQ(capture.entries()[0].message, "Device id is out of range: -1");
    EXPECT_EQ(capture.entries()[1].level, OF_LOG_ERROR);
    EXPECT_EQ(capture.entries()[1].message, "parse error: bad");
    EXPECT_TRUE(capture.contains(OF_LOG_ERROR, "ofXml", "parse error: bad"));
}

TEST(Log, LevelFiltersMessages) {
    LogCapture capture;
    ofSetLogLevel(OF_LOG_ERROR);
    ofLogWarning("m") << "dropped";
    ofLogError("m") << "kept";
    // Put back before the assertions, since a failing ASSERT returns at once and would leave later
    // tests at the error level.
    ofSetLogLevel(OF_LOG_NOTICE);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "kept");
}

TEST(LogRepeatLimiter, FirstThenACountAtMostOncePerIntervalPerKey) {
    using namespace std::chrono_literals;
    ofLogRepeatLimiter limiter(60s);
    const auto t0 = ofLogRepeatLimiter::Clock::time_point{} + 1h;
    LogCapture capture;
    const auto warn = [&](const std::string& key, ofLogRepeatLimiter::Clock::time_point at) {
        // A refused call yields a false result and logs nothing; an admitted one streams its
        // result after the message, which adds nothing for a key's first call and the count of
        // held-back calls later.
        if (auto r = limiter.admit(key, at)) ofLogWarning(key) << "Camera is not initialized." << r;
    };
    // A frame loop's worth of repeats: 20 a frame for a minute and a half.
    for (int frame = 0; frame < 90 * 60; ++frame) {
        // Frame 3600 lands exactly on 60 s, so its first call is admitted again; the last frame,
        // 5399, is at about 90 s, short of a third admission at 120 s.
        for (int call = 0; call < 20; ++call) warn("cam.setGain", t0 + frame * 1000ms / 60);
        if (frame == 300) warn("cam.setHue", t0 + 5s);
    }
    const auto entries = capture.entries();
    // Two for the gain key and one for the hue key, whose single call at 5 s falls inside the gain
    // key's interval.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].module, "cam.setGain");
    EXPECT_EQ(entries[0].message, "Camera is not initialized.");
    EXPECT_EQ(entries[1].module, "cam.setHue") << "another key has its own first";
    EXPECT_EQ(entries[1].message, "Camera is not initialized.");
    EXPECT_EQ(entries[2].module, "cam.setGain");
    // Every call of the first minute but the first one is counted.
    EXPECT_EQ(entries[2].message, "Camera is not initialized. (" + std::to_string(60 * 60 * 20 - 1) + " more since)");
}
