#pragma once

// The raw mount's frames to the RGBA the library hands out: RFC 4175 orders
// 4:2:2 as U Y0 V Y1, so each pair of bytes is swapped back to the camera's
// own Y0 U Y1 V and converted with the program's own bit-exact conversion
// (YuyvConversion.h): a remote camera's pixels equal its frame server's.
//
// Threads: any; `scratch` is the caller's.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frameshare_rtsp {

// `uyvy`: height rows `stride` bytes apart of width / 2 groups (width even);
// `rgba`: height packed rows of 4 * width bytes.
void uyvyToRgba(const uint8_t* uyvy, std::size_t stride, int width, int height, uint8_t* rgba,
                std::vector<uint8_t>& scratch);

}  // namespace frameshare_rtsp
