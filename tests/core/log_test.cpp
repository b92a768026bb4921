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
    ofSetLogLevel(OF_LOG_NOTICE);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "kept");
}
