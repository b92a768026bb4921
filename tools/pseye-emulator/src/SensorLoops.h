#pragma once
// The sensor's own automatic loops (gain, exposure, white balance), which
// rewrite their registers once a frame while they are switched on, whatever
// the host wrote there. The values they write are documented in EmulatedBus.h.

#include <array>
#include <cstdint>

namespace pseye_emu {

// One frame's step of every loop that is on, as frame k begins.
void runSensorLoops(std::array<uint8_t, 256>& sensor, uint64_t k);

}  // namespace pseye_emu
