#pragma once
// The fixed-point constants of the conversion, shared by the scalar code and
// every vector kernel.

#include <cstdint>

namespace yuyv {

// BT.601 studio-range coefficients x 2^20, rounded down.
constexpr int32_t kLuma = 1220542;         // 1.164, applied to Y - 16
constexpr int32_t kRedFromV = 1673527;     // 1.596
constexpr int32_t kGreenFromU = 409993;    // 0.391, subtracted
constexpr int32_t kGreenFromV = 852492;    // 0.813, subtracted
constexpr int32_t kBlueFromU = 2116026;    // 2.018
constexpr int32_t kRounding = 1 << 19;     // one half, added to each chroma term
constexpr int kFractionBits = 20;

}  // namespace yuyv
