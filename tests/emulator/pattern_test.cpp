/*
 * Checks pattern_frame against arithmetic written out here, then checks its mirrored and turned
 * pictures against its own plain one, and last that colour changes with place and frame number.
 * The tests read pixels through one helper that unpacks two-pixel groups.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pseye_emulator/EmulatedBus.h"

using pseye_emu::pattern_frame;

namespace {
struct Pixel {
    uint8_t y, u, v;
};
Pixel at(const std::vector<uint8_t>& f, unsigned width, unsigned x, unsigned y) {
    // Two pixels share four bytes, Y U Y V, so x is rounded down to even. For x = 157, y = 1,
    // width 320 the group starts at byte 952 and this pixel's Y is byte 954.
    const uint8_t* pair = &f[(size_t(y) * width + (x & ~1u)) * 2];
    return {pair[(x & 1) ? 2 : 0], pair[1], pair[3]};
}
}  // namespace

TEST(Pattern, FollowsTheDocumentedFormula) {
    std::vector<uint8_t> f(320 * 240 * 2);
    pattern_frame(320, 240, 7, false, false, f.data());
    for (unsigned y : {0u, 1u, 100u, 239u})
        for (unsigned x : {0u, 1u, 2u, 157u, 319u}) {
            const Pixel p = at(f, 320, x, y);
            // Sums wrap at 256: x = 157, y = 100 gives 378, stored as 122.
            EXPECT_EQ(p.y, uint8_t(x + 2 * y + 3 * 7));
            EXPECT_EQ(p.u, uint8_t((x & ~1u) / 2 * 4 + y + 5 * 7));
            EXPECT_EQ(p.v, uint8_t(255 - y * 2 + (x & ~1u) / 2 + 7 * 7));
        }
}

TEST(Pattern, FlipsMirrorAndTurnThePicture) {
    const unsigned w = 640, h = 480;
    std::vector<uint8_t> plain(w * h * 2), flipped(w * h * 2);
    pattern_frame(w, h, 3, false, false, plain.data());
    struct Case {
        bool h, v;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        pattern_frame(w, h, 3, c.h, c.v, flipped.data());
        for (unsigned y : {0u, 5u, 479u})
            for (unsigned x : {0u, 1u, 2u, 3u, 638u, 639u}) {
                const Pixel got = at(flipped, w, x, y);
                const unsigned sx = c.h ? w - 1 - x : x, sy = c.v ? h - 1 - y : y;
                const Pixel want = at(plain, w, sx, sy);
                EXPECT_EQ(got.y, want.y) << x << "," << y;
                EXPECT_EQ(got.u, want.u) << x << "," << y;
                EXPECT_EQ(got.v, want.v) << x << "," << y;
            }
    }
}

TEST(Pattern, ChromaVariesAcrossThePictureAndOverTime) {
    std::vector<uint8_t> a(320 * 240 * 2), b(320 * 240 * 2);
    pattern_frame(320, 240, 0, false, false, a.data());
    pattern_frame(320, 240, 1, false, false, b.data());
    // Columns 0 and 1 share chroma, so column 2 is the nearest that can differ.
    EXPECT_NE(at(a, 320, 0, 0).u, at(a, 320, 2, 0).u);
    EXPECT_NE(at(a, 320, 0, 0).v, at(a, 320, 0, 1).v);
    EXPECT_NE(at(a, 320, 0, 0).u, at(b, 320, 0, 0).u);
    EXPECT_NE(at(a, 320, 0, 0).v, at(b, 320, 0, 0).v);
}
