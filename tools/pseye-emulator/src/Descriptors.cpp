#include "Descriptors.h"

namespace pseye_emu {
namespace {

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

uint8_t lo(uint16_t v) { return uint8_t(v & 0xFF); }
uint8_t hi(uint16_t v) { return uint8_t(v >> 8); }

}  // namespace

std::vector<uint8_t> usbDescriptors(uint16_t vendor, uint16_t product, bool camera) {
    std::vector<uint8_t> d;
    // Device: USB 2.0, class from interfaces, 64-byte ep0, no strings.
    append(d, {18, 1, 0x00, 0x02, 0, 0, 0, 64, lo(vendor), hi(vendor), lo(product), hi(product), 0x00, 0x01, 0, 0, 0,
               1});
    std::vector<uint8_t> c;
    if (camera) {
        append(c, {9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0});  // interface 0: vendor video
        append(c, {7, 5, 0x81, 0x02, 0x00, 0x02, 0});     // bulk IN 0x81, 512 bytes
        append(c, {9, 4, 1, 0, 0, 0x01, 0x01, 0x00, 0});  // interface 1: audio control
        append(c, {9, 4, 2, 0, 0, 0x01, 0x02, 0x00, 0});  // interface 2: audio streaming, idle
        append(c, {9, 4, 2, 1, 1, 0x01, 0x02, 0x00, 0});  // interface 2, alternate 1
        append(c, {9, 5, 0x82, 0x05, 0x40, 0x00, 4});     // isochronous IN 0x82
    } else {
        append(c, {9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0});
        append(c, {7, 5, 0x81, 0x02, 0x00, 0x02, 0});
    }
    const uint16_t total = uint16_t(9 + c.size());
    const uint8_t interfaces = camera ? 3 : 1;
    append(d, {9, 2, lo(total), hi(total), interfaces, 1, 0, 0x80, 250});
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

}  // namespace pseye_emu
