/*
 * Checks number and text conversions and data path lookup; the path test changes a root that later
 * calls share, so its steps are ordered.
 */
#include "ofUtils.h"

#include <gtest/gtest.h>

TEST(Utils, FloatsAsADefaultStreamWritesThem) {
    // Six significant digits are kept, so the seven of 1234567 round to 1.23457 with an exponent.
    const struct { float value; const char* text; } cases[] = {
        {60.0f, "60"}, {59.94f, "59.94"}, {640.0f, "640"}, {0.0f, "0"}, {1234567.0f, "1.23457e+06"},
    };
    for (const auto& c : cases) EXPECT_EQ(ofToString(c.value), c.text) << c.value;
    EXPECT_EQ(ofToString(3), "3");
}

TEST(Utils, LeadingInteger) {
    // Parsing stops at the first non-digit; no leading number gives 0.
    const struct { const char* text; int value; } cases[] = {
        {"640", 640}, {"640px", 640}, {"  -12", -12}, {"+7", 7}, {"abc", 0}, {"", 0}, {" \n 20 ", 20},
    };
    for (const auto& c : cases) EXPECT_EQ(ofToInt(c.text), c.value) << c.text;
}

TEST(Utils, DataPathBesideTheExecutable) {
    EXPECT_EQ(ofToDataPath("settings.xml"), ofGetExecutableDir() + "data/settings.xml");
    ofSetDataPathRoot("/tmp/somewhere");
    EXPECT_EQ(ofToDataPath("settings.xml"), "/tmp/somewhere/settings.xml");
    // An absolute path bypasses the root still set here.
    EXPECT_EQ(ofToDataPath("/abs/file"), "/abs/file");
    ofSetDataPathRoot("");
}
