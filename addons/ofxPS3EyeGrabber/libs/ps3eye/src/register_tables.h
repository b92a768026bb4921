#pragma once
// Constant register programs of the OV534 bridge and the OV772x sensor, in the
// order they are sent.
#include <cstddef>
#include <cstdint>

namespace ps3eye {

struct RegisterPair {
    uint8_t reg;
    uint8_t value;
};

// One selectable frame rate: the sensor's clock divider (0x11), its PLL and
// drive setting (0x0D) and the bridge's matching setting (0xE5).
struct FrameRateEntry {
    uint8_t fps;
    uint8_t sensor11;
    uint8_t sensor0d;
    uint8_t bridgeE5;
};

extern const RegisterPair ov534_reg_initdata[50];
extern const RegisterPair ov772x_reg_initdata[83];
extern const RegisterPair bridge_start_vga[9];
extern const RegisterPair sensor_start_vga[8];
extern const RegisterPair bridge_start_qvga[9];
extern const RegisterPair sensor_start_qvga[8];

// Fastest first: the rate search takes the first entry not above the request.
extern const FrameRateEntry rate_0[5];   // 640x480
extern const FrameRateEntry rate_1[11];  // 320x240

template <typename T, size_t N>
constexpr size_t table_size(const T (&)[N]) { return N; }

}  // namespace ps3eye
