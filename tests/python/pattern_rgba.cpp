// pattern_rgba WIDTH HEIGHT K: writes to standard output the RGBA (rows top
// first, packed) that eyeshare publishes for the emulated camera's frame K.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "YuyvConversion.h"
#include "pseye_emulator/EmulatedBus.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pattern_rgba WIDTH HEIGHT K\n");
        return 2;
    }
    const unsigned width = unsigned(std::atoi(argv[1])), height = unsigned(std::atoi(argv[2]));
    const uint32_t k = uint32_t(std::strtoul(argv[3], nullptr, 10));
    std::vector<uint8_t> yuv(2 * width * height), rgba(4 * width * height);
    pseye_emu::pattern_frame(width, height, k, false, false, yuv.data());
    yuyv::yuv422_to_rgba_reference(yuv.data(), int(2 * width), rgba.data(), int(width), int(height));
    return std::fwrite(rgba.data(), 1, rgba.size(), stdout) == rgba.size() ? 0 : 1;
}
