#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FrameShareReader.h"
#include "YuyvConversion.h"
#include "pseye_emulator/EmulatedBus.h"

// The RGBA the application should publish for emulator frame k.
inline std::vector<uint8_t> expectedRgba(unsigned width, unsigned height, uint32_t k) {
    std::vector<uint8_t> yuv(2 * width * height), rgba(4 * width * height);
    pseye_emu::pattern_frame(width, height, k, false, false, yuv.data());
    yuyv::yuv422_to_rgba_reference(yuv.data(), 2 * width, rgba.data(), width, height);
    return rgba;
}

// True when the top-left width x height corner of a published frame holds
// the converted emulator frame k, byte for byte.
inline bool cornerHolds(const frameshare::Frame& frame, unsigned width, unsigned height, uint32_t k) {
    if (frame.width < int(width) || frame.height < int(height)) return false;
    const std::vector<uint8_t> expected = expectedRgba(width, height, k);
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = frame.pixels.data() + size_t(y) * frame.rowBytes;
        if (std::memcmp(row, expected.data() + size_t(y) * width * 4, width * 4) != 0) return false;
    }
    return true;
}

// The emulator frame a published frame holds, searched back from the newest
// sent; -1 when it is none of the last 64.
inline int publishedPatternFrame(const frameshare::Frame& frame, unsigned width, unsigned height,
                                 uint64_t framesSent) {
    for (int64_t k = int64_t(framesSent); k >= 0 && k + 64 > int64_t(framesSent); --k)
        if (cornerHolds(frame, width, height, uint32_t(k))) return int(k);
    return -1;
}
