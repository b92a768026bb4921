/*
 * Checks how server names become shared memory names: escaped into a single file name, prefixed
 * with the user's id, and kept apart even when cut. segmentName does the escaping, isSegmentFile
 * recognises the result without its leading slash, and storedName gives the form kept in the
 * header. The checks are on strings alone, so no segment is created.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FrameShareNames.h"

#include <unistd.h>

namespace {

using namespace frameshare;

struct NameCase {
    const char* name;
    const char* segment;
};

// The escaped part, after "/frameshare.<uid>.".
const NameCase nameCases[] = {
    {"Camera 1 Output", "Camera%201%20Output"},
    {"Untitled", "Untitled"},
    {"a/b", "a%2Fb"},
    {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
    {"100%", "100%25"},
    {"", ""},
    {"Kamera \xc3\xbc", "Kamera%20%C3%BC"},
    {"tab\there", "tab%09here"},
};

// Has no leading slash, because isSegmentFile takes a file name while segmentName returns a shm
// name.
const std::string userPrefix = "frameshare." + std::to_string(geteuid()) + ".";

TEST(Names, AreEscapedIntoOneSafeFileNameOfTheUser) {
    for (const auto& c : nameCases) {
        const std::string segment = segmentName(c.name);
        EXPECT_EQ(segment, "/" + userPrefix + c.segment) << c.name;
        EXPECT_EQ(segment.find('/', 1), std::string::npos) << c.name;
        EXPECT_TRUE(isSegmentFile(segment.substr(1))) << c.name;
    }
}

TEST(Names, AnotherUsersSegmentsAreNotOurs) {
    const std::string other = std::to_string(geteuid() + 1);
    EXPECT_TRUE(isSegmentFile(userPrefix + "Camera%201%20Output"));
    EXPECT_FALSE(isSegmentFile("frameshare." + other + ".Camera%201%20Output"));
    EXPECT_FALSE(isSegmentFile("frameshare.Camera%201%20Output")) << "the name without a user";
}

TEST(Names, DifferentNamesNeverShareASegment) {
    // "a b" and "a%20b" stay apart because the percent sign is escaped too: the second becomes
    // "a%2520b".
    const char* names[] = {"a b", "a%20b", "a_b", "a-b", "a.b", "A b", "a  b", "ab"};
    std::set<std::string> segments;
    for (const char* n : names) segments.insert(segmentName(n));
    EXPECT_EQ(segments.size(), sizeof(names) / sizeof(names[0]));
}

TEST(Names, LongNamesStayWithinTheFileNameLimitAndApart) {
    const std::string base(300, '/');
    std::set<std::string> segments;
    for (char last : {'a', 'b', 'c'}) {
        // 250 slashes escape to 750 characters, so the cut falls long before the last letter. The
        // results can differ only if the shortened name carries something computed from the whole
        // name.
        const std::string segment = segmentName(base.substr(0, 250) + last);
        EXPECT_LE(segment.size() - 1, 255u);
        EXPECT_EQ(segment.find('/', 1), std::string::npos);
        segments.insert(segment);
    }
    EXPECT_EQ(segments.size(), 3u);
    // A cut never leaves half an escape behind.
    for (int shift = 0; shift < 3; ++shift) {
        // Escapes are three characters long, so shifts of 0, 1 and 2 try the cut at each position
        // within one.
        const std::string segment = segmentName(std::string(shift, 'x') + base);
        const size_t tilde = segment.rfind('~');
        ASSERT_NE(tilde, std::string::npos);
        for (size_t i = 0; i < tilde; ++i) {
            if (segment[i] == '%') {
                // Both digits of an escape at i, up to i + 2, must come before the tilde that ends
                // the kept part.
                EXPECT_LE(i + 2, tilde - 1) << shift;
            }
        }
    }
}

TEST(Names, StoredNamesAreCutAtNulAndAt255BytesOnACharacterBoundary) {
    // The length is given because the string would otherwise end at the NUL and the cut would not
    // be tested.
    EXPECT_EQ(storedName(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(storedName(std::string(300, 'x')).size(), 255u);
    // 127 two-byte characters then one more: 256 bytes, cut before the last one.
    std::string umlauts;
    for (int i = 0; i < 128; ++i) umlauts += "\xc3\xbc";
    EXPECT_EQ(storedName(umlauts), umlauts.substr(0, 254));
}

}  // namespace
