#pragma once
// The conversion of one group in plain integer arithmetic: the single place
// the colour maths is written for scalar code. Not for the vector kernels'
// files: their inline copies would be built for another instruction set.

#include <cstdint>

#include "YuyvCoefficients.h"

namespace yuyv {

// (luma term + chroma term) >> 20, limited to a byte. The shift is arithmetic
// (rounds towards minus infinity) on every compiler this builds with.
inline uint8_t channel(int32_t sum) {
    const int32_t value = sum >> kFractionBits;
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

inline int32_t lumaTerm(uint8_t y) { return y < 16 ? 0 : kLuma * (y - 16); }

// One group Y0 U Y1 V to eight bytes: R G B A of the left pixel, then of the right.
inline void convertGroup(uint8_t y0, uint8_t u8, uint8_t y1, uint8_t v8, uint8_t* out) {
    const int32_t u = u8 - 128;
    const int32_t v = v8 - 128;
    const int32_t red = kRedFromV * v + kRounding;
    const int32_t green = -kGreenFromU * u - kGreenFromV * v + kRounding;
    const int32_t blue = kBlueFromU * u + kRounding;
    const int32_t luma[2] = {lumaTerm(y0), lumaTerm(y1)};
    for (int i = 0; i < 2; ++i) {
        out[4 * i + 0] = channel(luma[i] + red);
        out[4 * i + 1] = channel(luma[i] + green);
        out[4 * i + 2] = channel(luma[i] + blue);
        out[4 * i + 3] = 255;
    }
}

}  // namespace yuyv
