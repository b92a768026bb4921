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
// The final >> 20 is arithmetic and the saturating pack to unsigned bytes is
// exactly the limit to 0..255 (the shifted sums lie in -258..534).
//
// Each 32-bit lane holds one group, Y0 U Y1 V. An instruction set supplies
// how it computes the two luma terms and how it turns the six channel sums
// into RGBA bytes in memory, and may supply how it computes the chroma terms;
// SplitChroma, MaddLuma and BlockPackStore serve those that have nothing
// better.

#include <cstdint>
#include <type_traits>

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

// Luma terms of the left and right pixels by multiply-add on the words
// (Y0 - 16, Y1 - 16), split like the chroma coefficients. Its constants are
// built once, before a kernel's loop, so they stay in registers.
template <class V>
class MaddLuma {
    using vec = typename V::vec;
    const vec lowBytes = V::set1(wordPair(0xFF, 0xFF));
    const vec leftHigh = V::set1(wordPair(high7(kLuma), 0));
    const vec leftLow = V::set1(wordPair(low7(kLuma), 0));
    const vec rightHigh = V::set1(wordPair(0, high7(kLuma)));
    const vec rightLow = V::set1(wordPair(0, low7(kLuma)));
    const vec zero = V::set1(0);

public:
    void terms(vec lifted, vec& left, vec& right) const {
        const vec ys = V::and32(lifted, lowBytes);
        const vec ys128 = V::slli16by7(ys);
        left = V::dot(V::dot(zero, ys128, leftHigh), ys, leftLow);
        right = V::dot(V::dot(zero, ys128, rightHigh), ys, rightLow);
    }
};

// Luma terms by one full 32-bit multiply per pixel: fewer instructions than
// MaddLuma where a 32-bit multiply exists (SSE4.1 on).
template <class V>
class MullLuma {
    using vec = typename V::vec;
    const vec factor = V::inRegister(V::set1(kLuma));
    const vec leftY = V::set1(0xFF);
    // Byte shuffle taking Y1 - 16 (byte 2 of each group) zero-extended to 32 bits.
    const vec rightY = V::inRegister(V::set1Shuffle(static_cast<int32_t>(0xFFFFFF02), static_cast<int32_t>(0xFFFFFF06),
                                                    static_cast<int32_t>(0xFFFFFF0A), static_cast<int32_t>(0xFFFFFF0E)));

public:
    void terms(vec lifted, vec& left, vec& right) const {
        left = V::mullo32(V::and32(lifted, leftY), factor);
        right = V::mullo32(V::shuffleBytes(lifted, rightY), factor);
    }
};

// Channel sums to memory within 128-bit blocks: per block of four groups the
// packs give R0..3 G0..3 B0..3 A0..3 of the left pixels (and likewise of the
// right), a byte transposition turns that into four RGBA pixels, and
// interleaving left and right 32-bit pixels gives whole groups. For those to
// land in memory order, block L must hold groups 2L, 2L+1, 2L+2N, 2L+2N+1
// (N blocks per vector): V::arrangeGroups does that on load.
template <class V>
class BlockPackStore {
    using vec = typename V::vec;
    const vec opaque = V::set1(255);

    vec pixels(vec red, vec green, vec blue) const {
        const vec rg = V::packs32(V::srai20(red), V::srai20(green));
        const vec ba = V::packs32(V::srai20(blue), opaque);
        return V::planarToPixels(V::packus16(rg, ba));
    }

public:
    void store(const vec (&sums)[6], uint8_t* out) const {
        const vec left = pixels(sums[0], sums[1], sums[2]);
        const vec right = pixels(sums[3], sums[4], sums[5]);
        V::storeBytes(out, V::unpacklo32(left, right));
        V::storeBytes(out + sizeof(vec), V::unpackhi32(left, right));
    }
};

// Chroma terms (with the rounding) from the (U, V) word pairs and their 128x
// copies: two multiply-adds per channel.
template <class V>
class SplitChroma {
    using vec = typename V::vec;
    const vec redBias = V::set1(kRounding - 128 * kRedFromV);
    const vec greenBias = V::set1(kRounding + 128 * (kGreenFromU + kGreenFromV));
    const vec blueBias = V::set1(kRounding - 128 * kBlueFromU);
    const vec redHigh = V::set1(wordPair(0, high7(kRedFromV)));
    const vec redLow = V::set1(wordPair(0, low7(kRedFromV)));
    const vec greenHigh = V::set1(wordPair(high7(-kGreenFromU), high7(-kGreenFromV)));
    const vec greenLow = V::set1(wordPair(low7(-kGreenFromU), low7(-kGreenFromV)));
    const vec blueHigh = V::set1(wordPair(high7(kBlueFromU), 0));
    const vec blueLow = V::set1(wordPair(low7(kBlueFromU), 0));

public:
    void terms(vec in, vec& red, vec& green, vec& blue) const {
        const vec uvs = V::srli16by8(in);  // words U, V
        const vec uvs128 = V::slli16by7(uvs);
        red = V::dot(V::dot(redBias, uvs128, redHigh), uvs, redLow);
        green = V::dot(V::dot(greenBias, uvs128, greenHigh), uvs, greenLow);
        blue = V::dot(V::dot(blueBias, uvs128, blueHigh), uvs, blueLow);
    }
};

constexpr int32_t high8(int32_t c) { return c / 256; }
constexpr int32_t low8(int32_t c) { return c % 256; }
static_assert(high8(kBlueFromU) < 32768 && high8(kRedFromV) < 32768, "coefficient halves must fit 16 bits");

// One byte shuffle per sample puts X in both words of each lane, as X and
// 256 X; adding the words (a, 0x8000 + k) makes them X + a and 256 (X - 128) + k,
// all signed 16-bit. A multiply-add by (lo, hi), lo + 256 hi = c, is then
// c (X - 128) + lo (a + 128) + k hi exactly. The offsets below make that last
// part the rounding itself for red (from V) and blue (from U), so neither needs
// its own addition (found by searching a, k and the split; the shared U and V
// words leave no such choice for green, which keeps one addition).
// Four multiply-adds instead of six, for instruction sets with a byte shuffle.
struct WordOffsets {
    int32_t a, k;
};
struct Multipliers {
    int32_t lo, hi;
};
constexpr int32_t pairRemainder(WordOffsets w, Multipliers m) { return m.lo * (w.a + 128) + w.k * m.hi; }
constexpr Multipliers split8(int32_t c) { return {low8(c), high8(c)}; }

constexpr WordOffsets kUOffsets{-128, 64};
constexpr WordOffsets kVOffsets{15, 79};
constexpr Multipliers kBlueSplit{18874, 8192};
constexpr Multipliers kRedSplit = split8(kRedFromV);
static_assert(kBlueSplit.lo + 256 * kBlueSplit.hi == kBlueFromU, "blue split");
static_assert(pairRemainder(kUOffsets, kBlueSplit) == kRounding, "blue offsets give the rounding");
static_assert(pairRemainder(kVOffsets, kRedSplit) == kRounding, "red offsets give the rounding");
static_assert(kVOffsets.a + 255 < 32768 && kUOffsets.a >= -32768, "offset samples must fit 16 bits");

template <class V>
class PairChroma {
    using vec = typename V::vec;
    // Byte index within the lane: X to byte 0 and byte 3, zeros elsewhere.
    static constexpr int32_t pairIndex(int lane, int byte) {
        return static_cast<int32_t>(0x00808000u | static_cast<uint32_t>(4 * lane + byte) * 0x01000001u);
    }
    static constexpr int32_t offsetWords(WordOffsets w) { return wordPair(w.a, 0x8000 + w.k); }
    static constexpr int32_t multiplierWords(Multipliers m) { return wordPair(m.lo, m.hi); }
    const vec uPairs = V::inRegister(V::set1Shuffle(pairIndex(0, 1), pairIndex(1, 1), pairIndex(2, 1), pairIndex(3, 1)));
    const vec vPairs = V::inRegister(V::set1Shuffle(pairIndex(0, 3), pairIndex(1, 3), pairIndex(2, 3), pairIndex(3, 3)));
    const vec uOffsets = V::set1(offsetWords(kUOffsets));
    const vec vOffsets = V::set1(offsetWords(kVOffsets));
    const vec greenBias = V::set1(kRounding - pairRemainder(kUOffsets, split8(-kGreenFromU)) -
                                  pairRemainder(kVOffsets, split8(-kGreenFromV)));
    const vec red = V::set1(multiplierWords(kRedSplit));
    const vec greenU = V::set1(multiplierWords(split8(-kGreenFromU)));
    const vec greenV = V::set1(multiplierWords(split8(-kGreenFromV)));
    const vec blue = V::set1(multiplierWords(kBlueSplit));

public:
    void terms(vec in, vec& r, vec& g, vec& b) const {
        const vec us = V::add16(V::shuffleBytes(in, uPairs), uOffsets);
        const vec vs = V::add16(V::shuffleBytes(in, vPairs), vOffsets);
        r = V::madd(vs, red);
        g = V::dot(V::dot(greenBias, us, greenU), vs, greenV);
        b = V::madd(us, blue);
    }
};

// V::Chroma where V names one, else SplitChroma.
template <class V, class = void>
struct ChromaOf {
    using type = SplitChroma<V>;
};
template <class V>
struct ChromaOf<V, std::void_t<typename V::Chroma>> {
    using type = typename V::Chroma;
};

// V supplies the instructions; V::Luma computes the luma terms of the left
// and right pixels (terms), V::Chroma (optional) the chroma terms of each
// group and V::Store writes the six channel sums of each group, left R G B
// then right R G B, as RGBA bytes (store).
//
// The loop is software-pipelined: the terms of the next step are computed
// before the current one is summed and stored, so the long load and multiply
// chain of one step overlaps the store chain of the previous one.
template <class V>
struct YuyvKernel {
    using vec = typename V::vec;

    static int convert(const uint8_t* yuv, uint8_t* rgba, int groups) {
        constexpr int step = static_cast<int>(sizeof(vec)) / 4;
        if (groups < step) return 0;
        const vec lumaFloor = V::set1(wordPair(16, 16));  // subtracted from Y0 and Y1 bytes, saturating at 0
        const typename ChromaOf<V>::type chroma;
        const typename V::Luma luma;
        const typename V::Store store;

        struct Terms {
            vec red, green, blue, left, right;
        };
        const auto termsAt = [&](int g) {
            const vec in = V::arrangeGroups(V::load(yuv + 4 * g));
            const vec lifted = V::subsU8(in, lumaFloor);  // Y0-16, U, Y1-16, V; Y below 16 gives 0
            Terms t;
            chroma.terms(in, t.red, t.green, t.blue);
            luma.terms(lifted, t.left, t.right);
            return t;
        };
        const auto storeAt = [&](const Terms& t, int g) {
            const vec sums[6] = {V::add32(t.left, t.red),  V::add32(t.left, t.green),  V::add32(t.left, t.blue),
                                 V::add32(t.right, t.red), V::add32(t.right, t.green), V::add32(t.right, t.blue)};
            store.store(sums, rgba + 8 * g);
        };

        Terms current = termsAt(0);
        int g = 0;
        for (; g + 2 * step <= groups; g += step) {
            const Terms next = termsAt(g + step);
            storeAt(current, g);
            current = next;
        }
        storeAt(current, g);
        return g + step;
    }
};

}  // namespace
}  // namespace yuyv
