#pragma once
// Cuts the test pattern into the bridge's video packets: 2048 bytes each, a
// 12-byte UVC-style header then up to 2036 bytes of YUYV, the frame's last
// packet short and flagged end-of-frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Faults.h"

namespace pseye_emu {

constexpr size_t kPacketSize = 2048;
constexpr size_t kHeaderSize = 12;
constexpr size_t kPayloadPerPacket = kPacketSize - kHeaderSize;

constexpr uint8_t kFlagFrameId = 0x01;
constexpr uint8_t kFlagEndOfFrame = 0x02;
constexpr uint8_t kFlagPts = 0x04;
constexpr uint8_t kFlagError = 0x40;

struct FrameLook {
    unsigned width, height;
    bool flipH, flipV;
};

class PacketStream {
public:
    PacketStream();

    // A new stream: frame numbers restart at 0. With midFrame the first frame
    // is sent from its middle packet on, as when the host joins a running bridge.
    void restart(bool midFrame);
    bool atFrameBoundary() const { return nextPacket >= plan.size(); }
    uint64_t frameNumber() const { return frame; }  // of the frame in progress or next
    void beginFrame(const FrameLook& look, const Faults& faults);
    // Lets the next frame's period pass unsent, as a sensor that missed one does.
    void skipFrame() { ++frame; }

    struct Fill {
        size_t bytes = 0;
        bool frameEnded = false;
    };
    // Writes whole packets of the frame in progress; stops after its last one.
    Fill fill(uint8_t* out, size_t capacity);

private:
    struct Packet {
        uint32_t offset;   // into the frame's pixels
        uint16_t length;   // payload bytes
        uint8_t headerLength;
        uint8_t flags;
    };

    std::vector<uint8_t> pixels;
    std::vector<Packet> plan;
    size_t nextPacket = 0;
    uint64_t frame = 0;
    bool startMidFrame = false;
};

}  // namespace pseye_emu
