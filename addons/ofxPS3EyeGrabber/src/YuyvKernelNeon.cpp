// Built with the default AArch64 flags: Advanced SIMD (NEON) is part of
// every AArch64 CPU, so this kernel needs no question to the CPU.
//
// Sixteen groups a step. vld4 splits them into Y0, U, Y1 and V vectors, and
// vst4 weaves R, G, B and A back into pixels, so no byte shuffling is left.
// Bit-exactness: every product and sum is the definition's own 32-bit
// integer (four lanes a vector). The >> 20 is taken in two steps that round
// the same way: vaddhn adds luma and chroma and keeps the high half of the
// sum, which is sum >> 16 (the sums lie in -270,327,040..560,969,128, so the
// high halves -4,125..8,559 are exact words); vqshrun then shifts by 4 and
// limits to 0..255.
#include <arm_neon.h>

#include "YuyvCoefficients.h"
#include "YuyvKernels.h"

namespace yuyv {
namespace {

constexpr int kGroupsPerStep = 16;

// Sixteen values in 32-bit lanes, in order: lanes 0-3, 4-7, 8-11, 12-15.
struct Lanes {
    int32x4_t q[4];
};

Lanes widen(int16x8_t low, int16x8_t high) {
    return {{vmovl_s16(vget_low_s16(low)), vmovl_high_s16(low), vmovl_s16(vget_low_s16(high)), vmovl_high_s16(high)}};
}

// U - 128 or V - 128.
Lanes centred(uint8x16_t x) {
    const uint8x16_t half = vdupq_n_u8(128);
    return widen(vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(x), vget_low_u8(half))),
                 vreinterpretq_s16_u16(vsubl_high_u8(x, half)));
}

// The luma term: 0 below Y = 16, else kLuma x (Y - 16). The saturating
// subtraction gives 0 for both.
Lanes lumaTerms(uint8x16_t y) {
    const uint8x16_t lifted = vqsubq_u8(y, vdupq_n_u8(16));
    Lanes terms = widen(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(lifted))),
                        vreinterpretq_s16_u16(vmovl_high_u8(lifted)));
    for (auto& q : terms.q) q = vmulq_n_s32(q, kLuma);
    return terms;
}

// (luma + chroma) >> 20 limited to 0..255, for sixteen pixels.
uint8x16_t channel(const Lanes& luma, const Lanes& chroma) {
    const int16x8_t low = vaddhn_high_s32(vaddhn_s32(luma.q[0], chroma.q[0]), luma.q[1], chroma.q[1]);
    const int16x8_t high = vaddhn_high_s32(vaddhn_s32(luma.q[2], chroma.q[2]), luma.q[3], chroma.q[3]);
    return vqshrun_high_n_s16(vqshrun_n_s16(low, kFractionBits - 16), high, kFractionBits - 16);
}

}  // namespace

int detail::convertGroupsNeon(const uint8_t* yuv, uint8_t* rgba, int groups) {
    const int32x4_t rounding = vdupq_n_s32(kRounding);
    const uint8x16_t opaque = vdupq_n_u8(255);
    int g = 0;
    for (; g + kGroupsPerStep <= groups; g += kGroupsPerStep) {
        const uint8x16x4_t in = vld4q_u8(yuv + 4 * g);  // Y0, U, Y1, V of sixteen groups
        const Lanes u = centred(in.val[1]);
        const Lanes v = centred(in.val[3]);
        Lanes red, green, blue;
        for (int i = 0; i < 4; ++i) {
            red.q[i] = vmlaq_n_s32(rounding, v.q[i], kRedFromV);
            green.q[i] = vmlaq_n_s32(vmlaq_n_s32(rounding, u.q[i], -kGreenFromU), v.q[i], -kGreenFromV);
            blue.q[i] = vmlaq_n_s32(rounding, u.q[i], kBlueFromU);
        }
        const Lanes left = lumaTerms(in.val[0]);
        const Lanes right = lumaTerms(in.val[2]);
        const uint8x16_t leftRed = channel(left, red), rightRed = channel(right, red);
        const uint8x16_t leftGreen = channel(left, green), rightGreen = channel(right, green);
        const uint8x16_t leftBlue = channel(left, blue), rightBlue = channel(right, blue);
        // Pixel 2k is group k's left pixel, 2k + 1 its right one.
        const uint8x16x4_t first = {{vzip1q_u8(leftRed, rightRed), vzip1q_u8(leftGreen, rightGreen),
                                     vzip1q_u8(leftBlue, rightBlue), opaque}};
        const uint8x16x4_t second = {{vzip2q_u8(leftRed, rightRed), vzip2q_u8(leftGreen, rightGreen),
                                      vzip2q_u8(leftBlue, rightBlue), opaque}};
        vst4q_u8(rgba + 8 * g, first);
        vst4q_u8(rgba + 8 * g + 64, second);
    }
    return g;
}

}  // namespace yuyv
