// Built with -mavx512f -mavx512bw -mavx512vnni -mavx512vbmi; only called when
// the CPU reports all four. VNNI's dpwssd fuses each multiply-add with its
// sum; VBMI's two-table byte permute places every output byte in one step.
#include <immintrin.h>

#include "YuyvKernelSimd.h"
#include "YuyvKernels.h"

namespace yuyv {
namespace {

// Index tables for the two cross-lane permutes of Avx512Store.
struct PermuteTables {
    alignas(64) uint16_t highWords[32];
    alignas(64) uint8_t groupBytes[2][64];  // groups 0-7, then 8-15
};

constexpr PermuteTables makeTables() {
    PermuteTables t{};
    // Word 2g of a gathered vector is the high word of lane g of the first
    // source, word 2g+1 that of the second (word 32 starts the second source).
    for (int j = 0; j < 32; ++j) t.highWords[j] = static_cast<uint16_t>((j % 2) * 32 + (j / 2) * 2 + 1);
    // After the word pack, 128-bit block L of the first byte table holds
    // groups 4L..4L+3 as Rl Gl pairs (bytes 0-7) then Bl Rr pairs (8-15); the
    // second table (index + 64) holds Gr Br pairs, then eight bytes of 255.
    for (int g = 0; g < 16; ++g) {
        const int block = 16 * (g / 4), pair = 2 * (g % 4);
        const int sources[8] = {block + pair,      block + pair + 1,      block + 8 + pair, 64 + block + 8,
                                block + 8 + pair + 1, 64 + block + pair, 64 + block + pair + 1, 64 + block + 8};
        for (int p = 0; p < 8; ++p) t.groupBytes[g / 8][8 * (g % 8) + p] = static_cast<uint8_t>(sources[p]);
    }
    return t;
}

constexpr PermuteTables kTables = makeTables();

// Hides a constant's value from the optimiser, which otherwise rebuilds some
// broadcasts inside the loop (two instructions each) instead of keeping them
// in one of the 32 registers.
__m512i pinned(__m512i v) {
    asm("" : "+v"(v));
    return v;
}

struct Avx512Ops {
    using vec = __m512i;
    static vec set1(int32_t x) { return _mm512_set1_epi32(x); }
    static vec load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static vec arrangeGroups(vec v) { return v; }  // Avx512Store places bytes across lanes itself
    static vec subsU8(vec a, vec b) { return _mm512_subs_epu8(a, b); }
    static vec slli16by7(vec v) { return _mm512_slli_epi16(v, 7); }
    static vec srli16by8(vec v) { return _mm512_srli_epi16(v, 8); }
    static vec dot(vec acc, vec a, vec b) { return _mm512_dpwssd_epi32(acc, a, b); }
    static vec add32(vec a, vec b) { return _mm512_add_epi32(a, b); }
    static vec and32(vec a, vec b) { return _mm512_and_si512(a, b); }
    static vec mullo32(vec a, vec b) { return _mm512_mullo_epi32(a, b); }
    static vec shuffleBytes(vec v, vec index) { return _mm512_shuffle_epi8(v, index); }
    static vec set1Shuffle(int32_t a, int32_t b, int32_t c, int32_t d) { return _mm512_setr4_epi32(a, b, c, d); }
    static vec inRegister(vec v) { return pinned(v); }
};

// The high word of a sum is sum >> 16, so gathering high words and shifting
// them by 4 gives sum >> 20 at 32 values per shift; the unsigned pack limits
// to 0..255, and one byte permute per 64 output bytes puts R G B A of both
// pixels of every group in memory order.
class Avx512Store {
    using vec = __m512i;
    const vec highWords = _mm512_load_si512(kTables.highWords);
    const vec firstGroups = _mm512_load_si512(kTables.groupBytes[0]);
    const vec lastGroups = _mm512_load_si512(kTables.groupBytes[1]);
    const vec opaque = pinned(_mm512_set1_epi16(255));

    vec shiftedHighWords(vec first, vec second) const {
        return _mm512_srai_epi16(_mm512_permutex2var_epi16(first, highWords, second), kFractionBits - 16);
    }

public:
    void store(const vec (&sums)[6], uint8_t* out) const {
        const vec leftAndRed = _mm512_packus_epi16(shiftedHighWords(sums[0], sums[1]), shiftedHighWords(sums[2], sums[3]));
        const vec rightAndAlpha = _mm512_packus_epi16(shiftedHighWords(sums[4], sums[5]), opaque);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(leftAndRed, firstGroups, rightAndAlpha));
        _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(leftAndRed, lastGroups, rightAndAlpha));
    }
};

struct Avx512 : Avx512Ops {
    using Luma = MullLuma<Avx512Ops>;
    using Store = Avx512Store;
};

}  // namespace

int detail::convertGroupsAvx512(const uint8_t* yuv, uint8_t* rgba, int groups) {
    return YuyvKernel<Avx512>::convert(yuv, rgba, groups);
}

}  // namespace yuyv
