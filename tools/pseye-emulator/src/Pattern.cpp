#include "pseye_emulator/EmulatedBus.h"

namespace pseye_emu {

// Every pixel depends on x, y and k through different slopes, so a wrong row,
// column, flip or frame shows up as a byte mismatch, and U and V sweep their
// whole range across the picture and over time.
void pattern_frame(unsigned width, unsigned height, uint32_t frameIndex, bool flipH, bool flipV,
                   uint8_t* yuyvOut) {
    const uint32_t k = frameIndex;
    for (unsigned y = 0; y < height; ++y) {
        const unsigned sy = flipV ? height - 1 - y : y;
        uint8_t* row = yuyvOut + size_t(y) * width * 2;
        for (unsigned x = 0; x < width; x += 2) {
            // The source pair of a mirrored pair starts at width-2-x.
            const unsigned sx = flipH ? width - 2 - x : x;
            const unsigned x0 = flipH ? sx + 1 : sx;
            const unsigned x1 = flipH ? sx : sx + 1;
            row[x * 2 + 0] = uint8_t(x0 + 2 * sy + 3 * k);
            row[x * 2 + 1] = uint8_t(sx / 2 * 4 + sy + 5 * k);
            row[x * 2 + 2] = uint8_t(x1 + 2 * sy + 3 * k);
            row[x * 2 + 3] = uint8_t(255 - sy * 2 + sx / 2 + 7 * k);
        }
    }
}

}  // namespace pseye_emu
