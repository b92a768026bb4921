// Built with -mavx2; only called when the CPU reports AVX2.
#include <immintrin.h>

#include "YuyvKernelSimd.h"
#include "YuyvKernels.h"

namespace yuyv {
namespace {

struct Avx2Ops {
    using vec = __m256i;
    static vec set1(int32_t x) { return _mm256_set1_epi32(x); }
    // Block 0 takes groups 0, 1, 4, 5 and block 1 groups 2, 3, 6, 7: a second
    // load, of groups 2-5 into both blocks, supplies the middle 64-bit pairs, so
    // that only a blend (which any vector port runs) reorders them.
    static vec load(const uint8_t* p) {
        const vec whole = _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
        const vec middle = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
        return _mm256_blend_epi32(whole, middle, 0x3C);
    }
    static void storeBytes(uint8_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<vec*>(p), v); }
    static vec arrangeGroups(vec v) { return v; }  // load did it
    static vec subsU8(vec a, vec b) { return _mm256_subs_epu8(a, b); }
    static vec and32(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
    static vec madd(vec a, vec b) { return _mm256_madd_epi16(a, b); }
    static vec dot(vec acc, vec a, vec b) { return _mm256_add_epi32(acc, madd(a, b)); }
    static vec add32(vec a, vec b) { return _mm256_add_epi32(a, b); }
    static vec mullo32(vec a, vec b) { return _mm256_mullo_epi32(a, b); }
    static vec shuffleBytes(vec v, vec index) { return _mm256_shuffle_epi8(v, index); }
    static vec set1Shuffle(int32_t a, int32_t b, int32_t c, int32_t d) { return _mm256_setr_epi32(a, b, c, d, a, b, c, d); }
    static vec inRegister(vec v) {
        asm("" : "+x"(v));  // keeps the optimiser from rebuilding the constant inside the loop
        return v;
    }
};

// The high word of a sum is sum >> 16: shifting the left pixels' sums down a
// word and blending in the right pixels' gives both pixels' sum >> 16 as words
// in memory order, so the last shift by 4 takes 16 values an instruction. The
// unsigned packs limit to 0..255, and two rounds of interleaving place R G B A.
class Avx2Store {
    using vec = __m256i;
    static_assert(kFractionBits >= 16 && kFractionBits < 32, "the result must lie in the high word");
    const vec opaque = _mm256_set1_epi16(255);

    vec channel(vec left, vec right) const {
        const vec highWords = _mm256_blend_epi16(_mm256_srli_epi32(left, 16), right, 0xAA);
        return _mm256_srai_epi16(highWords, kFractionBits - 16);
    }

public:
    void store(const vec (&sums)[6], uint8_t* out) const {
        const vec redBlue = _mm256_packus_epi16(channel(sums[0], sums[3]), channel(sums[2], sums[5]));
        const vec greenAlpha = _mm256_packus_epi16(channel(sums[1], sums[4]), opaque);
        const vec redGreen = _mm256_unpacklo_epi8(redBlue, greenAlpha);
        const vec blueAlpha = _mm256_unpackhi_epi8(redBlue, greenAlpha);
        Avx2Ops::storeBytes(out, _mm256_unpacklo_epi16(redGreen, blueAlpha));
        Avx2Ops::storeBytes(out + sizeof(vec), _mm256_unpackhi_epi16(redGreen, blueAlpha));
    }
};

struct Avx2 : Avx2Ops {
    using Luma = MullLuma<Avx2Ops>;
    using Chroma = PairChroma<Avx2Ops>;
    using Store = Avx2Store;
};

}  // namespace

// Returns a multiple of 8, the groups in one vector; fewer than 8 groups give 0 and touch no
// memory.
int detail::convertGroupsAvx2(const uint8_t* yuv, uint8_t* rgba, int groups) {
    return YuyvKernel<Avx2>::convert(yuv, rgba, groups);
}

}  // namespace yuyv
