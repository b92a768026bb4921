#include "SensorLoops.h"

namespace pseye_emu {
namespace {

constexpr uint8_t kGain = 0x00;
constexpr uint8_t kBlueGain = 0x01;  // the driver's hue
constexpr uint8_t kRedGain = 0x02;
constexpr uint8_t kExposureHigh = 0x08;
constexpr uint8_t kExposureLow = 0x10;
constexpr uint8_t kCom8 = 0x13;
constexpr uint8_t kAwbControl = 0x63;

constexpr uint8_t kCom8Agc = 0x04, kCom8Awb = 0x02, kCom8Aec = 0x01;
constexpr uint8_t kAwbCalculate = 0x40;

}  // namespace

// A scene whose light changes every frame keeps every loop moving, so a value
// a loop left behind is never mistaken for one the host wrote: the gain's
// range bits 0x10 and an odd exposure are values the driver never writes, and
// the balance gains stay at 0xC0 and above.
void runSensorLoops(std::array<uint8_t, 256>& sensor, uint64_t k) {
    const uint8_t com8 = sensor[kCom8];
    if (com8 & kCom8Agc) sensor[kGain] = uint8_t(0x10 | (k & 0x0F));
    if (com8 & kCom8Aec) {
        const unsigned lines = unsigned(2 * k + 1) & 0x1FF;
        sensor[kExposureHigh] = uint8_t(lines >> 8);
        sensor[kExposureLow] = uint8_t(lines);
    }
    if ((com8 & kCom8Awb) && (sensor[kAwbControl] & kAwbCalculate)) {
        sensor[kBlueGain] = uint8_t(0xC0 | (k & 0x3F));
        sensor[kRedGain] = uint8_t(0xC0 | ((k + 32) & 0x3F));
    }
}

}  // namespace pseye_emu
