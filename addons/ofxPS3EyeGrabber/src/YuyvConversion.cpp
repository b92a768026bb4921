/*
 * Turns rows of YUYV groups into RGBA with whichever kernel suits the CPU. The fast path looks its
 * kernel up once and shares one row loop with convertWith: the kernel takes the front of each row
 * and returns its group count, scalar code resumes from that count, and an odd last column is
 * handled apart. A null kernel means the scalar code does the whole row. The reference has its own
 * loop, so results can be compared against it.
 */
#include "YuyvConversion.h"

#include <cstddef>
#include <initializer_list>

#include "YuyvArithmetic.h"
#include "YuyvKernels.h"

namespace yuyv {

void yuv422_to_rgba_reference(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height) {
    if (height <= 0) return;
    for (int row = 0; row < height; ++row) {
        if (width <= 0) continue;
        const uint8_t* in = yuv + static_cast<ptrdiff_t>(row) * yuvStride;
        // The cast comes first so that the whole offset is computed in ptrdiff_t; in int, row * 4
        // * width could overflow on a large image.
        uint8_t* out = rgba + static_cast<ptrdiff_t>(row) * 4 * width;
        for (int j = 0; j < 2 * width; j += 4) convertGroup(in[j], in[j + 1], in[j + 2], in[j + 3], out + 2 * j);
    }
}

namespace {

#if defined(YUYV_X86_KERNELS)
bool cpuHas(Kernel kernel) {
    switch (kernel) {
        case Kernel::Scalar:
        case Kernel::SSE2: return true;  // part of x86-64 itself
        case Kernel::NEON: return false;
        case Kernel::AVX2: return __builtin_cpu_supports("avx2");
        case Kernel::AVX512:
            // All four are required because the kernel's file is built with all four enabled.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi");
    }
    return false;
}

detail::GroupKernel groupKernel(Kernel kernel) {
    switch (kernel) {
        case Kernel::SSE2: return detail::convertGroupsSse2;
        case Kernel::AVX2: return detail::convertGroupsAvx2;
        case Kernel::AVX512: return detail::convertGroupsAvx512;
        case Kernel::Scalar:
        case Kernel::NEON: break;
    }
    return nullptr;
}
#elif defined(YUYV_NEON_KERNEL)
// Advanced SIMD is part of AArch64 itself.
bool cpuHas(Kernel kernel) { return kernel == Kernel::Scalar || kernel == Kernel::NEON; }
detail::GroupKernel groupKernel(Kernel kernel) {
    return kernel == Kernel::NEON ? detail::convertGroupsNeon : nullptr;
}
#else
bool cpuHas(Kernel kernel) { return kernel == Kernel::Scalar; }
detail::GroupKernel groupKernel(Kernel) { return nullptr; }
#endif

// The last column of an odd width: the left pixel of a group cut off by the
// row's end. Its V lies beyond the row and is taken as 128.
void convertLastColumn(const uint8_t* in, uint8_t* out) {
    // convertGroup writes two pixels, so it goes through a scratch pair and only the left one is
    // copied. The 0 given for Y1 affects only the dropped pixel.
    uint8_t pair[8];
    convertGroup(in[0], in[1], 0, 128, pair);
    for (int i = 0; i < 4; ++i) out[i] = pair[i];
}

void convertRows(detail::GroupKernel kernel, const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width,
                 int height) {
    // The width test also guards the odd-column step: -1 % 2 is -1, which counts as true.
    if (height <= 0 || width <= 0) return;
    const int groups = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = yuv + static_cast<ptrdiff_t>(row) * yuvStride;
        uint8_t* out = rgba + static_cast<ptrdiff_t>(row) * 4 * width;
        // With width 43 and AVX2 there are 21 groups: the kernel returns 16, the scalar loop does
        // 5, and the last column reads from byte 84 and writes from byte 168.
        int g = kernel ? kernel(in, out, groups) : 0;
        for (; g < groups; ++g) convertGroup(in[4 * g], in[4 * g + 1], in[4 * g + 2], in[4 * g + 3], out + 8 * g);
        if (width % 2) convertLastColumn(in + 4 * groups, out + 8 * groups);
    }
}

}  // namespace

const char* kernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Scalar: return "scalar";
        case Kernel::SSE2: return "sse2";
        case Kernel::AVX2: return "avx2";
        case Kernel::AVX512: return "avx512";
        case Kernel::NEON: return "neon";
    }
    return "?";
}

bool kernelSupported(Kernel kernel) { return cpuHas(kernel); }

Kernel bestKernel() {
    static const Kernel best = [] {
        // The order is the preference: the first kernel that cpuHas accepts wins, so faster ones
        // must stand before slower ones.
        for (Kernel k : {Kernel::AVX512, Kernel::AVX2, Kernel::SSE2, Kernel::NEON})
            if (cpuHas(k)) return k;
        return Kernel::Scalar;
    }();
    return best;
}

void convertWith(Kernel kernel, const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height) {
    convertRows(groupKernel(kernel), yuv, yuvStride, rgba, width, height);
}

void yuv422_to_rgba_fast(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height) {
    static const detail::GroupKernel kernel = groupKernel(bestKernel());
    convertRows(kernel, yuv, yuvStride, rgba, width, height);
}

}  // namespace yuyv
