// Feeds arbitrary byte sequences to URBDesc::pkt_scan as a run of transfers
// and checks what must hold whatever arrives:
// - nothing is written outside the frame slots in use;
// - writeLen never exceeds frameSize;
// - a frame published by its end-of-frame packet has exactly frameSize bytes.
//
// Input: byte 0 picks the frame size; then records of [mode, length lo, length
// hi, bytes...]. Mode bit 0 scans the record as one transfer, otherwise it is
// scanned packet by packet so each publish can be traced to its packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "urb_desc.h"

using ps3eye::URBDesc;

namespace {

#define CHECK(cond)                                                \
    do {                                                           \
        if (!(cond)) {                                             \
            std::fprintf(stderr, "invariant failed: %s\n", #cond); \
            std::abort();                                          \
        }                                                          \
    } while (0)

// Small sizes let the fuzzer reach complete frames; the real ones guard the ring bounds.
constexpr uint32_t kFrameSizes[] = {1, 2036, 2 * 2036 + 100, 153600, 614400};

URBDesc& stream() {
    static URBDesc* urb = new URBDesc;  // 9.8 MB: made once, reset per input
    return *urb;
}

void reset(URBDesc& urb, uint32_t frameSize) {
    urb.frameSize = frameSize;
    urb.reset_frames();
    urb.packetState = ps3eye::Discard;
    urb.writePtr = urb.frameRing;
    urb.writeLen = 0;
}

void checkBounds(const URBDesc& urb) {
    CHECK(urb.writeLen <= urb.frameSize);
    CHECK(urb.workSlot < URBDesc::kSlotCount);
    CHECK(urb.ready_frame().slot < URBDesc::kSlotCount);
    CHECK(urb.writePtr >= urb.frameRing);
    CHECK(urb.writePtr + urb.frameSize <= urb.frameRing + URBDesc::kSlotCount * urb.frameSize);
}

void scanPacket(URBDesc& urb, const uint8_t* data, uint32_t n) {
    const uint32_t lenBefore = urb.writeLen;
    const uint64_t publishedBefore = urb.framesPublished.load();
    urb.pkt_scan(data, static_cast<int>(n));
    checkBounds(urb);
    if (urb.framesPublished.load() != publishedBefore && urb.packetState == ps3eye::Last) {
        // Published by an end-of-frame packet: it completed exactly one frame.
        CHECK(n >= URBDesc::kHeaderSize);
        CHECK(lenBefore + (n - URBDesc::kHeaderSize) == urb.frameSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    URBDesc& urb = stream();
    reset(urb, kFrameSizes[data[0] % (sizeof kFrameSizes / sizeof kFrameSizes[0])]);
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t mode = data[at];
        uint32_t length = data[at + 1] | uint32_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = static_cast<uint32_t>(size - at);
        const uint8_t* transfer = data + at;
        if (mode & 1) {
            urb.pkt_scan(transfer, static_cast<int>(length));
            checkBounds(urb);
        } else {
            uint32_t offset = 0;
            do {
                const uint32_t n = length - offset < URBDesc::kPacketSize ? length - offset : URBDesc::kPacketSize;
                scanPacket(urb, transfer + offset, n);
                offset += n;
            } while (offset < length);
        }
        at += length;
    }
    return 0;
}
