#pragma once
// The vector kernels, one per instruction set, each in its own file built
// for that instruction set. Each converts the longest run of whole vectors it
// can from the start of one row and returns how many groups it converted; the
// caller converts the rest in scalar code, so no kernel reads or writes past
// the groups it is given.

#include <cstdint>

namespace yuyv::detail {

using GroupKernel = int (*)(const uint8_t* yuv, uint8_t* rgba, int groups);

int convertGroupsSse2(const uint8_t* yuv, uint8_t* rgba, int groups);
int convertGroupsAvx2(const uint8_t* yuv, uint8_t* rgba, int groups);
int convertGroupsAvx512(const uint8_t* yuv, uint8_t* rgba, int groups);
int convertGroupsNeon(const uint8_t* yuv, uint8_t* rgba, int groups);

}  // namespace yuyv::detail
