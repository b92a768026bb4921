#pragma once
// The vector conversion, written once over a traits class V that maps each
// step to one instruction of an instruction set. Each kernel file defines its
// V and includes this; everything here has internal linkage, so every file
// keeps its own copy built for its own instruction set.
//
// Bit-exactness: every product and sum is the definition's 32-bit integer,
// only computed with 16-bit multipliers. A coefficient c of up to 21 bits is
// split as c = hi * 128 + lo, and the sample x is offered both as x and as
// 128 * x (at most 32,640, still a signed 16-bit word), so that
// hi * (128 x) + lo * x = c * x exactly; one multiply-add instruction does the
// two products for a pair of words. The -128 of U and V folds into the bias.
// The final >> 20 is an arithmetic shift, the saturating packs (32 to 16
// signed, then 16 to 8 unsigned) are exactly the limit to 0..255.
//
// Layout: each 32-bit lane holds one group, Y0 U Y1 V. Per 128-bit block of
// four groups the packs give R0..3 G0..3 B0..3 A0..3 of the left pixels (and
// likewise of the right), a byte shuffle turns that into four RGBA pixels, and
// interleaving left and right 32-bit pixels gives whole groups. For those to
// land in memory order, block L must hold groups 2L, 2L+1, 2L+2N, 2L+2N+1
// (N blocks per vector), which V::arrangeGroups does on load.

#include <cstdint>

#include "YuyvCoefficients.h"

namespace yuyv {
namespace {

constexpr int32_t high7(int32_t c) { return c / 128; }
constexpr int32_t low7(int32_t c) { return c % 128; }
static_assert(high7(kBlueFromU) < 32768 && high7(kLuma) < 32768, "coefficient halves must fit 16 bits");
static_assert(255 * 128 < 32768, "128 x sample must fit 16 bits");

// Two 16-bit multipliers in one 32-bit lane: `low` for the lane's low word.
constexpr int32_t wordPair(int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16));
}

template <class V>
struct YuyvKernel {
    using vec = typename V::vec;

    // One colour channel of one pixel for each lane, before the shift.
    static vec channelSums(vec luma, vec chroma) { return V::srai20(V::add32(luma, chroma)); }

    // The RGBA pixels (left or right ones) of the four groups of each block.
    static vec pixels(vec luma, vec red, vec green, vec blue, vec opaque) {
        const vec rg = V::packs32(channelSums(luma, red), channelSums(luma, green));
        const vec ba = V::packs32(channelSums(luma, blue), opaque);
        return V::planarToPixels(V::packus16(rg, ba));
    }

    static int convert(const uint8_t* yuv, uint8_t* rgba, int groups) {
        constexpr int step = static_cast<int>(sizeof(vec)) / 4;
        const vec lumaFloor = V::set1(wordPair(16, 16));  // subtracted from Y0 and Y1 bytes, saturating at 0
        const vec lowBytes = V::set1(wordPair(0xFF, 0xFF));
        const vec redBias = V::set1(kRounding - 128 * kRedFromV);
        const vec greenBias = V::set1(kRounding + 128 * (kGreenFromU + kGreenFromV));
        const vec blueBias = V::set1(kRounding - 128 * kBlueFromU);
        // Multipliers for the (U, V) word pairs and their 128x copies.
        const vec redHigh = V::set1(wordPair(0, high7(kRedFromV)));
        const vec redLow = V::set1(wordPair(0, low7(kRedFromV)));
        const vec greenHigh = V::set1(wordPair(high7(-kGreenFromU), high7(-kGreenFromV)));
        const vec greenLow = V::set1(wordPair(low7(-kGreenFromU), low7(-kGreenFromV)));
        const vec blueHigh = V::set1(wordPair(high7(kBlueFromU), 0));
        const vec blueLow = V::set1(wordPair(low7(kBlueFromU), 0));
        // Multipliers for the (Y0 - 16, Y1 - 16) word pairs: left, then right.
        const vec leftHigh = V::set1(wordPair(high7(kLuma), 0));
        const vec leftLow = V::set1(wordPair(low7(kLuma), 0));
        const vec rightHigh = V::set1(wordPair(0, high7(kLuma)));
        const vec rightLow = V::set1(wordPair(0, low7(kLuma)));
        const vec opaque = V::set1(255);
        const vec zero = V::set1(0);

        int g = 0;
        for (; g + step <= groups; g += step) {
            const vec in = V::arrangeGroups(V::load(yuv + 4 * g));
            const vec lifted = V::subsU8(in, lumaFloor);  // Y0-16, U, Y1-16, V; Y below 16 gives 0
            const vec ys = V::and32(lifted, lowBytes);     // words Y0', Y1'
            const vec ys128 = V::slli16by7(ys);
            const vec uvs = V::srli16by8(lifted);          // words U, V
            const vec uvs128 = V::slli16by7(uvs);

            const vec red = V::dot(V::dot(redBias, uvs128, redHigh), uvs, redLow);
            const vec green = V::dot(V::dot(greenBias, uvs128, greenHigh), uvs, greenLow);
            const vec blue = V::dot(V::dot(blueBias, uvs128, blueHigh), uvs, blueLow);
            const vec leftLuma = V::dot(V::dot(zero, ys128, leftHigh), ys, leftLow);
            const vec rightLuma = V::dot(V::dot(zero, ys128, rightHigh), ys, rightLow);

            const vec left = pixels(leftLuma, red, green, blue, opaque);
            const vec right = pixels(rightLuma, red, green, blue, opaque);
            uint8_t* out = rgba + 8 * g;
            V::store(out, V::unpacklo32(left, right));
            V::store(out + sizeof(vec), V::unpackhi32(left, right));
        }
        return g;
    }
};

}  // namespace
}  // namespace yuyv
