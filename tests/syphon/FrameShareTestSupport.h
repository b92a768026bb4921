#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "gtest/gtest.h"

// A server name no other test (or test process) uses at the same time.
inline std::string uniqueServerName(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "eyeshare test " + std::to_string(getpid()) + " " + (info ? info->name() : "") + " " + what;
}

// A picture whose every byte depends on its position and a seed, so any
// mix-up of rows, columns, channels or frames shows.
inline std::vector<uint8_t> testPicture(int width, int height, int rowBytes, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(rowBytes) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            p[static_cast<size_t>(y) * rowBytes + x] = static_cast<uint8_t>(x * 7 + y * 13 + seed * 31 + (x >> 8));
    return p;
}

// The same picture with packed rows.
inline std::vector<uint8_t> packed(const std::vector<uint8_t>& picture, int width, int height, int rowBytes) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), picture.begin() + static_cast<long>(y) * rowBytes,
                   picture.begin() + static_cast<long>(y) * rowBytes + width * 4);
    return out;
}
