#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"

// What the settings file's reader and writer told the logger, checked whole:
// every message must be under "ofXml", with exactly these levels and texts.
struct XmlMessage {
    ofLogLevel level;
    std::string text;
};

inline void expectXmlMessages(const LogCapture& log, const std::vector<XmlMessage>& expected) {
    const auto got = log.entries();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].module, "ofXml") << i;
        EXPECT_EQ(got[i].level, expected[i].level) << i;
        EXPECT_EQ(got[i].message, expected[i].text) << i;
    }
}
