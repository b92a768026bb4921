/*
 * Checks how ofxOscMessage reads its arguments as int32 and what it logs on the way. Messages are
 * built in memory, so no socket or codec takes part. A LogCapture declared ahead of the reads
 * collects the entries, and their number matters as much as their text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LogCapture.h"
#include "ofxOscMessage.h"

namespace {

struct FloatCase {
    float value;
    int32_t expected;
};

// Converting a float outside int32's range is undefined in C++, so the limits need explicit
// handling: 3e9 gives 2147483647, and NaN, which has no nearest integer, gives 0.
TEST(Message, FloatsTruncateTowardZeroAndSaturate) {
    const FloatCase cases[] = {
        {0.9f, 0}, {-0.9f, 0}, {1.0f, 1}, {-2.5f, -2}, {255.99f, 255}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MAX}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the count of one entry tied to a single read.
        LogCapture log;
        ofxOscMessage m("/x");
        m.addFloatArg(c.value);
        EXPECT_EQ(m.getArgAsInt32(0), c.expected) << c.value;
        EXPECT_EQ(log.entries().size(), 1u);
        EXPECT_TRUE(log.contains(OF_LOG_WARNING, "ofxOscMessage", "getArgAsInt32(): argument 0 is a float32, truncating it"));
    }
}

TEST(Message, MissingArgumentIsZeroWithAnError) {
    LogCapture log;
    ofxOscMessage m("/1/flip");
    m.addIntArg(1);
    EXPECT_EQ(m.getArgAsInt32(0), 1);
    EXPECT_EQ(m.getArgAsInt32(1), 0);
    EXPECT_EQ(m.getArgType(1), OFXOSC_TYPE_INDEXOUTOFBOUNDS);
    // One entry in all: reading the valid index 0 adds none.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, OF_LOG_ERROR);
    EXPECT_EQ(log.entries()[0].module, "ofxOscMessage");
}

TEST(Message, ReadingTheSameOddMessageAgainAndAgainLogsEachComplaintOnce) {
    LogCapture log;
    ofxOscMessage m("/1/flip");
    m.addFloatArg(1.5f);
    m.addStringArg("x");
    // 15000 reads leave three entries, one for each argument index, in the order of the first
    // pass.
    for (int i = 0; i < 5000; ++i) {  // a flood's worth of frames
        m.getArgAsInt32(0);
        m.getArgAsInt32(1);
        m.getArgAsInt32(2);
    }
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "getArgAsInt32(): argument 0 is a float32, truncating it");
    EXPECT_EQ(entries[1].message, "getArgAsInt32(): argument 1 has type 's', reading 0");
    EXPECT_EQ(entries[2].message, "getArgAsInt32(): index 2 out of bounds (2 arguments) in /1/flip, reading 0");
}

TEST(Message, ClearAndCopy) {
    ofxOscMessage m("/a");
    m.addIntArg(1);
    // Taken before clear(), so the copy has to own its address and arguments.
    ofxOscMessage copy = m;
    m.clear();
    EXPECT_EQ(m.getAddress(), "");
    EXPECT_EQ(m.getNumArgs(), 0u);
    EXPECT_EQ(copy.getAddress(), "/a");
    EXPECT_EQ(copy.getArgAsInt32(0), 1);
}

}  // namespace
