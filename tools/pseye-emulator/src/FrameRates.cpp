/*
 * Turns the register values a host has programmed into a frame rate by an exact match on all three
 * bytes, in one of two constant tables chosen by picture width.
 */
#include "FrameRates.h"

#include <iterator>

namespace pseye_emu {
namespace {

struct RateEntry {
    uint8_t fps, sensor11, sensor0D, bridgeE5;
};

constexpr RateEntry rate_0[] = {  // 640x480
    {60, 0x01, 0xC1, 0x04}, {50, 0x01, 0x41, 0x02}, {40, 0x02, 0xC1, 0x04},
    {30, 0x04, 0x81, 0x02}, {15, 0x03, 0x41, 0x04},
};

constexpr RateEntry rate_1[] = {  // 320x240
    {205, 0x01, 0xC1, 0x02}, {187, 0x01, 0x81, 0x02}, {150, 0x01, 0xC1, 0x04},
    {137, 0x02, 0xC1, 0x02}, {125, 0x02, 0x81, 0x02}, {100, 0x02, 0xC1, 0x04},
    {75, 0x03, 0xC1, 0x04},  {60, 0x04, 0xC1, 0x04},  {50, 0x02, 0x41, 0x04},
    {37, 0x03, 0x41, 0x04},  {30, 0x04, 0x41, 0x04},
};

template <size_t N>
double lookUp(const RateEntry (&table)[N], uint8_t s11, uint8_t s0D, uint8_t bE5) {
    for (const RateEntry& e : table)
        if (e.sensor11 == s11 && e.sensor0D == s0D && e.bridgeE5 == bE5) return e.fps;
    return 0;
}

}  // namespace

// Any width other than 640 uses the 320x240 table. The size matters: 0x01, 0xC1, 0x04 gives 60 at
// width 640 but 150 otherwise.
double frameRateFor(unsigned width, uint8_t sensor11, uint8_t sensor0D, uint8_t bridgeE5) {
    return width == 640 ? lookUp(rate_0, sensor11, sensor0D, bridgeE5)
                        : lookUp(rate_1, sensor11, sensor0D, bridgeE5);
}

}  // namespace pseye_emu
