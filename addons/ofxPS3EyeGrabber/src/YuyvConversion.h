#pragma once
// YUYV 4:2:2 to RGBA, integer fixed point (BT.601 studio range, 20 fractional
// bits), defined to the bit by yuv422_to_rgba_reference below. Every other
// entry point produces exactly the same bytes for every input; they differ
// only in speed and in how they treat an odd width.
//
// Input: `height` rows `yuvStride` bytes apart, each `width` / 2 groups of
// Y0 U Y1 V. Output: `height` packed rows of 4 x `width` bytes, R G B A per
// pixel, A = 255. Nothing is done when height <= 0; rows are left untouched
// when width <= 0.
//
// Odd widths. The definition converts whole groups, so with an odd width its
// last group reads two bytes past the row (Y1 and V) and writes one pixel
// past the output row. The reference keeps that behaviour literally (callers
// must leave room for it); the fast entry points never touch memory outside
// the rows: they convert the last column as the left pixel of a group whose
// V, the byte beyond the row, is taken as 128 (no red difference). Its Y0 and
// U are the row's last two bytes.

#include <cstdint>

namespace yuyv {

// The definition, one group at a time. For odd widths it reads 2 bytes past
// each input row and writes 4 bytes past each output row (see above).
void yuv422_to_rgba_reference(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height);

// The SIMD variants the library carries, slowest first within an
// architecture. Scalar is the definition made safe for odd widths, with no
// vector code; a build carries the kernels of its own architecture only.
enum class Kernel { Scalar, SSE2, AVX2, AVX512, NEON };
constexpr Kernel kAllKernels[] = {Kernel::Scalar, Kernel::SSE2, Kernel::AVX2, Kernel::AVX512, Kernel::NEON};

const char* kernelName(Kernel kernel);
bool kernelSupported(Kernel kernel);  // compiled in and usable on this CPU
Kernel bestKernel();                  // the fastest supported one, chosen once

// Converts with the given kernel, which must be supported.
void convertWith(Kernel kernel, const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height);

// Converts with bestKernel().
void yuv422_to_rgba_fast(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height);

}  // namespace yuyv
