#pragma once
// Frame rates as the host selects them: sensor 0x11 (clock divider), sensor
// 0x0D (PLL) and bridge 0xE5, one table per picture size.

#include <cstdint>

namespace pseye_emu {

// Frames per second for that register combination, or 0 when the
// combination is in neither table of the given size.
double frameRateFor(unsigned width, uint8_t sensor11, uint8_t sensor0D, uint8_t bridgeE5);

constexpr double kDefaultFrameRate = 30;

}  // namespace pseye_emu
