#pragma once
// The bytes of the sysfs "descriptors" attribute: the device descriptor
// followed by the whole configuration descriptor.

#include <cstdint>
#include <vector>

namespace pseye_emu {

// A camera: interface 0 holds the bulk IN video endpoint 0x81 (512 bytes),
// interfaces 1 and 2 are the microphone array's audio control and streaming
// interfaces. Any other device: one vendor interface with one bulk endpoint.
std::vector<uint8_t> usbDescriptors(uint16_t vendor, uint16_t product, bool camera);

}  // namespace pseye_emu
