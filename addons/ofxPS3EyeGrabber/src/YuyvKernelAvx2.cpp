// Built with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include "YuyvKernelSimd.h"
#include "YuyvKernels.h"

namespace yuyv {
namespace {

struct Avx2Ops {
    using vec = __m256i;
    static vec set1(int32_t x) { return _mm256_set1_epi32(x); }
    static vec load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const vec*>(p)); }
    // Unaligned, like the load: row starts depend on the caller's buffer, stride and width.
    static void storeBytes(uint8_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<vec*>(p), v); }
    // Block 0 takes groups 0, 1, 4, 5 and block 1 groups 2, 3, 6, 7 (64-bit pairs 0 2 1 3).
    static vec arrangeGroups(vec v) { return _mm256_permute4x64_epi64(v, 0xD8); }
    static vec subsU8(vec a, vec b) { return _mm256_subs_epu8(a, b); }
    static vec and32(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec slli16by7(vec v) { return _mm256_slli_epi16(v, 7); }
    static vec srli16by8(vec v) { return _mm256_srli_epi16(v, 8); }
    // The multiply-add sums two signed 16-bit products per lane. For red with V = 200, 13074 *
    // 25600 + 55 * 200 = 334,705,400, which is 1673527 * 200.
    static vec dot(vec acc, vec a, vec b) { return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b)); }
    static vec add32(vec a, vec b) { return _mm256_add_epi32(a, b); }
    static vec mullo32(vec a, vec b) { return _mm256_mullo_epi32(a, b); }
    // Looks up bytes within each 128-bit half separately, and an index byte with its top bit set
    // gives 0. Hence set1Shuffle repeats its four words in both halves, and an index word
    // 0xFFFFFF02 yields byte 2 zero-extended.
    static vec shuffleBytes(vec v, vec index) { return _mm256_shuffle_epi8(v, index); }
    static vec set1Shuffle(int32_t a, int32_t b, int32_t c, int32_t d) { return _mm256_setr_epi32(a, b, c, d, a, b, c, d); }
    static vec inRegister(vec v) {
        asm("" : "+x"(v));  // keeps the optimiser from rebuilding the constant inside the loop
        return v;
    }
    static vec srai20(vec v) { return _mm256_srai_epi32(v, kFractionBits); }
    // This pack and the ones below also stay within 128-bit halves, which is why arrangeGroups has
    // to reorder the groups on load.
    static vec packs32(vec a, vec b) { return _mm256_packs_epi32(a, b); }
    static vec packus16(vec a, vec b) { return _mm256_packus_epi16(a, b); }
    static vec planarToPixels(vec v) {
        const vec transpose = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        return _mm256_shuffle_epi8(v, transpose);
    }
    // With that order the low halves interleave to groups 0 to 3 and the high halves to groups 4
    // to 7, so two plain stores suffice.
    static vec unpacklo32(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
    static vec unpackhi32(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
};

struct Avx2 : Avx2Ops {
    using Luma = MullLuma<Avx2Ops>;
    using Store = BlockPackStore<Avx2Ops>;
};

}  // namespace

// Returns a multiple of 8, the groups in one vector; fewer than 8 groups give 0 and touch no
// memory.
int detail::convertGroupsAvx2(const uint8_t* yuv, uint8_t* rgba, int groups) {
    return YuyvKernel<Avx2>::convert(yuv, rgba, groups);
}

}  // namespace yuyv
