/*
 * Swaps each byte pair of a UYVY frame into `scratch`, dropping any stride padding, then converts
 * that packed YUYV copy to RGBA.
 */
#include "UyvyToRgba.h"

#include <cstring>

#include "YuyvConversion.h"

namespace frameshare_rtsp {

void uyvyToRgba(const uint8_t* uyvy, std::size_t stride, int width, int height, uint8_t* rgba,
                std::vector<uint8_t>& scratch) {
    const std::size_t row = std::size_t(width) * 2;
    scratch.resize(row * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = uyvy + stride * std::size_t(y);
        uint8_t* out = scratch.data() + row * std::size_t(y);
        for (std::size_t i = 0; i < row; i += 4) {  // whole 32-bit groups: the compiler vectorises it
            uint32_t group;
            std::memcpy(&group, in + i, 4);
            // Both masks swap neighbouring bytes: 10 20 30 40 loads as 0x40302010 on
            // little-endian, becomes 0x30401020 and is stored as 20 10 40 30.
            group = ((group & 0x00FF00FFu) << 8) | ((group >> 8) & 0x00FF00FFu);
            std::memcpy(out + i, &group, 4);
        }
    }
    yuyv::yuv422_to_rgba_fast(scratch.data(), int(row), rgba, width, height);
}

}  // namespace frameshare_rtsp
