// A libusb client run by the launcher's tests in its own process, as the
// application would be: it opens the first camera in libusb's order, checks
// the sensor through the SCCB master and streams whole 320x240 frames.
//   emulator_probe stream      exit 0 when 3 frames equal the pattern
//   emulator_probe disconnect  exit 0 when the stream ends with "no device"
#include <cstdio>
#include <cstring>
#include <vector>

#include "UsbHost.h"
#include "pseye_emulator/EmulatedBus.h"

namespace {

int fail(const char* why) {
    std::fprintf(stderr, "emulator_probe: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool disconnect = argc > 1 && std::strcmp(argv[1], "disconnect") == 0;
    UsbHost host;
    const auto cameras = host.devices(0x1415, 0x2000);
    if (cameras.empty()) return fail("no camera");
    if (host.open(cameras[0].bus, cameras[0].devnum) != 0) return fail("cannot open camera 0");
    if (host.sccbRead(0x0A) != 0x77 || host.sccbRead(0x0B) != 0x21) return fail("wrong sensor id");
    host.programStart(320, 0x04, 0x41, 0x04);
    if (!host.startStreaming()) return fail("cannot start streaming");

    if (disconnect) {
        if (!host.pumpUntil([&] { return host.transfersInFlight() == 0; }, 20)) return fail("stream did not end");
        uint8_t v = 0;
        return host.readRegister(0x00, v) == LIBUSB_ERROR_NO_DEVICE ? 0 : fail("camera still answers");
    }
    if (!host.pumpUntil([&] { return host.frames.size() >= 3; }, 20)) return fail("no frames");
    host.close();
    std::vector<uint8_t> want(320 * 240 * 2);
    for (uint32_t k = 0; k < 3; ++k) {
        pseye_emu::pattern_frame(320, 240, k, false, false, want.data());
        if (!host.frames[k].valid || host.frames[k].data != want) return fail("frame differs from the pattern");
    }
    std::printf("3 frames ok\n");
    return 0;
}
