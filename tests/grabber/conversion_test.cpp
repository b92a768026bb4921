// The YUYV to RGBA conversion: the definition's worked examples, every vector
// kernel bit-identical to the definition over every (Y, U, V), and no access
// outside the rows whatever the width and stride.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "YuyvConversion.h"

namespace {

using yuyv::Kernel;

std::vector<Kernel> supportedKernels() {
    std::vector<Kernel> kernels;
    for (Kernel k : yuyv::kAllKernels)
        if (yuyv::kernelSupported(k)) kernels.push_back(k);
    return kernels;
}

using Pixel = std::array<uint8_t, 4>;

struct WorkedExample {
    uint8_t y0, u, y1, v;
    Pixel left, right;
};

const WorkedExample kWorkedExamples[] = {
    {16, 128, 16, 128, {0, 0, 0, 255}, {0, 0, 0, 255}},
    {235, 128, 235, 128, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {128, 128, 128, 128, {130, 130, 130, 255}, {130, 130, 130, 255}},
    {0, 128, 0, 128, {0, 0, 0, 255}, {0, 0, 0, 255}},
    {81, 90, 81, 240, {254, 0, 0, 255}, {254, 0, 0, 255}},
    {41, 240, 41, 110, {0, 0, 255, 255}, {0, 0, 255, 255}},
    {0, 0, 255, 255, {203, 0, 0, 255}, {255, 225, 20, 255}},
    {255, 255, 0, 0, {74, 255, 255, 255}, {0, 54, 255, 255}},
};

TEST(YuyvConversion, WorkedExamplesHoldForTheDefinitionAndEveryKernel) {
    // 40 copies of each group: long enough for every kernel's vector path.
    constexpr int kGroups = 40;
    for (const auto& ex : kWorkedExamples) {
        std::vector<uint8_t> in;
        for (int i = 0; i < kGroups; ++i) in.insert(in.end(), {ex.y0, ex.u, ex.y1, ex.v});
        std::vector<uint8_t> expected;
        for (int i = 0; i < kGroups; ++i) {
            expected.insert(expected.end(), ex.left.begin(), ex.left.end());
            expected.insert(expected.end(), ex.right.begin(), ex.right.end());
        }
        std::vector<uint8_t> out(8 * kGroups);
        yuyv::yuv422_to_rgba_reference(in.data(), 4 * kGroups, out.data(), 2 * kGroups, 1);
        EXPECT_EQ(out, expected) << "reference, Y0 U Y1 V = " << +ex.y0 << " " << +ex.u << " " << +ex.y1 << " " << +ex.v;
        for (Kernel k : supportedKernels()) {
            std::fill(out.begin(), out.end(), 0);
            yuyv::convertWith(k, in.data(), 4 * kGroups, out.data(), 2 * kGroups, 1);
            EXPECT_EQ(out, expected) << yuyv::kernelName(k) << ", Y0 U Y1 V = " << +ex.y0 << " " << +ex.u << " "
                                     << +ex.y1 << " " << +ex.v;
        }
    }
}

// Every (Y, U, V) in both pixels of a group: one frame per U, a row per V,
// a group per Y with Y0 = Y and Y1 = 255 - Y. The U values come in chunks,
// one test each, so that a sharded run (GTEST_TOTAL_SHARDS) spreads them
// over processes: under an emulated CPU the whole table takes minutes.
constexpr int kUChunks = 8;

class AllYuvCombinations : public ::testing::TestWithParam<int> {};

TEST_P(AllYuvCombinations, EveryKernelMatchesTheDefinition) {
    constexpr int kWidth = 512, kHeight = 256;
    std::vector<uint8_t> in(2 * kWidth * kHeight), expected(4 * kWidth * kHeight), out(expected.size());
    const auto kernels = supportedKernels();
    const int firstU = GetParam() * 256 / kUChunks, endU = (GetParam() + 1) * 256 / kUChunks;
    for (int u = firstU; u < endU; ++u) {
        for (int v = 0; v < 256; ++v)
            for (int y = 0; y < 256; ++y) {
                uint8_t* g = &in[(v * 256 + y) * 4];
                g[0] = static_cast<uint8_t>(y);
                g[1] = static_cast<uint8_t>(u);
                g[2] = static_cast<uint8_t>(255 - y);
                g[3] = static_cast<uint8_t>(v);
            }
        yuyv::yuv422_to_rgba_reference(in.data(), 2 * kWidth, expected.data(), kWidth, kHeight);
        for (Kernel k : kernels) {
            yuyv::convertWith(k, in.data(), 2 * kWidth, out.data(), kWidth, kHeight);
            ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), out.size())) << yuyv::kernelName(k) << ", U = " << u;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(UChunks, AllYuvCombinations, ::testing::Range(0, kUChunks));

// The run-time choice takes the widest kernel the CPU has; on AArch64 that
// is always NEON, which is part of the architecture.
TEST(YuyvConversion, FastPathUsesTheBestSupportedKernel) {
    const Kernel best = yuyv::bestKernel();
    EXPECT_TRUE(yuyv::kernelSupported(best)) << yuyv::kernelName(best);
#if defined(__aarch64__)
    EXPECT_EQ(best, Kernel::NEON) << yuyv::kernelName(best);
#elif defined(__x86_64__)
    EXPECT_NE(best, Kernel::Scalar) << "SSE2 is part of x86-64";
#endif
}

// A frame in a buffer of exactly its size, so that ASan sees any read past
// it; output with guard bytes after it.
struct Frame {
    int width, height, stride;
    std::vector<uint8_t> yuv;

    Frame(int w, int h, int s, std::mt19937& rng) : width(w), height(h), stride(s) {
        yuv.resize(static_cast<size_t>(h - 1) * s + 2 * w);
        for (auto& b : yuv) b = static_cast<uint8_t>(rng());
    }

    // What the fast entry points produce by their documented rule: an odd
    // width's last column is the left pixel of a group with V = 128.
    std::vector<uint8_t> expectedRgba() const {
        const int padded = width + width % 2;
        std::vector<uint8_t> rows(2 * padded * height, 128), full(4 * padded * height), result;
        for (int r = 0; r < height; ++r) std::memcpy(&rows[2 * padded * r], &yuv[stride * r], 2 * width);
        yuyv::yuv422_to_rgba_reference(rows.data(), 2 * padded, full.data(), padded, height);
        for (int r = 0; r < height; ++r)
            result.insert(result.end(), full.begin() + 4 * padded * r, full.begin() + 4 * padded * r + 4 * width);
        return result;
    }
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xCD;

TEST(YuyvConversion, RandomFramesWithAnyWidthAndStrideStayInsideTheirRows) {
    std::mt19937 rng(20240607);
    const auto kernels = supportedKernels();
    for (int trial = 0; trial < 300; ++trial) {
        const int width = 1 + static_cast<int>(rng() % 200);
        const int height = 1 + static_cast<int>(rng() % 5);
        const int stride = 2 * width + static_cast<int>(rng() % 4 == 0 ? 0 : rng() % 37);
        const Frame frame(width, height, stride, rng);
        const auto expected = frame.expectedRgba();
        for (Kernel k : kernels) {
            std::vector<uint8_t> out(expected.size() + kGuard, kGuardByte);
            yuyv::convertWith(k, frame.yuv.data(), stride, out.data(), width, height);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
                << yuyv::kernelName(k) << " " << width << "x" << height << " stride " << stride;
            ASSERT_TRUE(std::all_of(out.begin() + expected.size(), out.end(), [](uint8_t b) { return b == kGuardByte; }))
                << yuyv::kernelName(k) << " wrote past the output, " << width << "x" << height;
        }
    }
}

TEST(YuyvConversion, OddWidthLastColumnIsALeftPixelWithNeutralV) {
    // Y0 = 81, U = 90 as in the worked example; with V = 128 the pixel is
    // computed from Y and U alone.
    const uint8_t in[] = {16, 128, 16, 128, 81, 90};
    uint8_t expectedPair[8];
    const uint8_t padded[] = {81, 90, 0, 128};
    yuyv::yuv422_to_rgba_reference(padded, 4, expectedPair, 2, 1);
    std::vector<uint8_t> out(12 + kGuard, kGuardByte);
    yuyv::yuv422_to_rgba_fast(in, 6, out.data(), 3, 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), std::vector<uint8_t>({0, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 12),
              std::vector<uint8_t>(expectedPair, expectedPair + 4));
    EXPECT_EQ(out[12], kGuardByte);
}

struct Geometry {
    int width, height;
    size_t bytesWritten;
};

TEST(YuyvConversion, WritesExactlyTheOutputRowsAndAlphaIsOpaque) {
    const Geometry cases[] = {{2, 1, 8}, {320, 240, 307200}, {640, 480, 1228800}, {0, 5, 0}, {-4, 5, 0},
                              {8, 0, 0}, {8, -1, 0}};
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        std::vector<uint8_t> in(2 * 640 * 480);
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> out(c.bytesWritten + kGuard, kGuardByte);
        yuyv::yuv422_to_rgba_fast(in.data(), 2 * std::max(c.width, 0), out.data(), c.width, c.height);
        for (size_t i = 3; i < c.bytesWritten; i += 4) ASSERT_EQ(out[i], 255) << c.width << "x" << c.height;
        EXPECT_TRUE(std::all_of(out.begin() + c.bytesWritten, out.end(), [](uint8_t b) { return b == kGuardByte; }))
            << c.width << "x" << c.height;
    }
}

TEST(YuyvConversion, BytesBeyondTwiceTheWidthAreNotRead) {
    std::mt19937 rng(11);
    std::vector<uint8_t> in(2 * 100 * 3);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    auto changed = in;
    for (int r = 0; r < 3; ++r)
        for (int i = 160; i < 200; ++i) changed[200 * r + i] ^= 0xFF;  // width 80: rows use 160 of 200 bytes
    std::vector<uint8_t> a(4 * 80 * 3), b(a.size());
    yuyv::yuv422_to_rgba_fast(in.data(), 200, a.data(), 80, 3);
    yuyv::yuv422_to_rgba_fast(changed.data(), 200, b.data(), 80, 3);
    EXPECT_EQ(a, b);
}

}  // namespace
