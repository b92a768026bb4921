// Built with the compiler's default x86-64 flags: SSE2 is always there.
#include <emmintrin.h>

#include "YuyvKernelSimd.h"
#include "YuyvKernels.h"

namespace yuyv {
namespace {

struct Sse2Ops {
    using vec = __m128i;
    static vec set1(int32_t x) { return _mm_set1_epi32(x); }
    static vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const vec*>(p)); }
    static void storeBytes(uint8_t* p, vec v) { _mm_storeu_si128(reinterpret_cast<vec*>(p), v); }
    static vec arrangeGroups(vec v) { return v; }  // one block: already in order
    static vec subsU8(vec a, vec b) { return _mm_subs_epu8(a, b); }
    static vec and32(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec slli16by7(vec v) { return _mm_slli_epi16(v, 7); }
    static vec srli16by8(vec v) { return _mm_srli_epi16(v, 8); }
    static vec dot(vec acc, vec a, vec b) { return _mm_add_epi32(acc, _mm_madd_epi16(a, b)); }
    static vec add32(vec a, vec b) { return _mm_add_epi32(a, b); }
    static vec srai20(vec v) { return _mm_srai_epi32(v, kFractionBits); }
    static vec packs32(vec a, vec b) { return _mm_packs_epi32(a, b); }
    static vec packus16(vec a, vec b) { return _mm_packus_epi16(a, b); }
    // R0..3 G0..3 B0..3 A0..3 to R0 G0 B0 A0 R1 ...: a 4x4 byte transpose
    // from two rounds of interleaving (no byte shuffle before SSSE3).
    static vec planarToPixels(vec v) {
        const vec rbga = _mm_unpacklo_epi8(v, _mm_unpackhi_epi64(v, v));  // R0 B0 R1 B1 .. G0 A0 G1 A1 ..
        return _mm_unpacklo_epi8(rbga, _mm_srli_si128(rbga, 8));
    }
    static vec unpacklo32(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
    static vec unpackhi32(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
};

struct Sse2 : Sse2Ops {
    using Luma = MaddLuma<Sse2Ops>;
    using Store = BlockPackStore<Sse2Ops>;
};

}  // namespace

int detail::convertGroupsSse2(const uint8_t* yuv, uint8_t* rgba, int groups) {
    return YuyvKernel<Sse2>::convert(yuv, rgba, groups);
}

}  // namespace yuyv
