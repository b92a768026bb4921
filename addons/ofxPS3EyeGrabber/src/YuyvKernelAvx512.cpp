// Built with -mavx512f -mavx512bw -mavx512vnni; only called when the CPU
// reports all three. VNNI's dpwssd fuses each multiply-add with its sum.
#include <immintrin.h>

#include "YuyvKernelSimd.h"
#include "YuyvKernels.h"

namespace yuyv {
namespace {

struct Avx512 {
    using vec = __m512i;
    static vec set1(int32_t x) { return _mm512_set1_epi32(x); }
    static vec load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static void store(uint8_t* p, vec v) { _mm512_storeu_si512(p, v); }
    // Block L takes the 64-bit group pairs L and L + 4.
    static vec arrangeGroups(vec v) {
        return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), v);
    }
    static vec subsU8(vec a, vec b) { return _mm512_subs_epu8(a, b); }
    static vec and32(vec a, vec b) { return _mm512_and_si512(a, b); }
    static vec slli16by7(vec v) { return _mm512_slli_epi16(v, 7); }
    static vec srli16by8(vec v) { return _mm512_srli_epi16(v, 8); }
    static vec dot(vec acc, vec a, vec b) { return _mm512_dpwssd_epi32(acc, a, b); }
    static vec add32(vec a, vec b) { return _mm512_add_epi32(a, b); }
    static vec srai20(vec v) { return _mm512_srai_epi32(v, kFractionBits); }
    static vec packs32(vec a, vec b) { return _mm512_packs_epi32(a, b); }
    static vec packus16(vec a, vec b) { return _mm512_packus_epi16(a, b); }
    static vec planarToPixels(vec v) {
        const vec transpose = _mm512_broadcast_i32x4(
            _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        return _mm512_shuffle_epi8(v, transpose);
    }
    static vec unpacklo32(vec a, vec b) { return _mm512_unpacklo_epi32(a, b); }
    static vec unpackhi32(vec a, vec b) { return _mm512_unpackhi_epi32(a, b); }
};

}  // namespace

int detail::convertGroupsAvx512(const uint8_t* yuv, uint8_t* rgba, int groups) {
    return YuyvKernel<Avx512>::convert(yuv, rgba, groups);
}

}  // namespace yuyv
