/*
 * Plans each frame as a list of packets over a rendered picture, then copies them out in as many
 * pieces as the caller's buffers require. A frame begins only at a boundary: beginFrame builds the
 * plan with its faults, and repeated fill calls advance through it until the end-of-frame packet
 * moves the frame number on.
 */
#include "PacketStream.h"

#include <cstring>

#include "pseye_emulator/EmulatedBus.h"

namespace pseye_emu {

PacketStream::PacketStream() {
    pixels.resize(640 * 480 * 2);
    plan.reserve(640 * 480 * 2 / kPayloadPerPacket + 4);
}

void PacketStream::restart(bool midFrame) {
    plan.clear();
    nextPacket = 0;
    frame = 0;
    startMidFrame = midFrame;
}

void PacketStream::beginFrame(const FrameLook& look, const Faults& faults) {
    const uint32_t size = look.width * look.height * 2;
    pattern_frame(look.width, look.height, uint32_t(frame), look.flipH, look.flipV, pixels.data());

    const uint8_t frameId = uint8_t(frame & 1) | kFlagPts;
    plan.clear();
    uint32_t offset = 0;
    for (; size - offset > kPayloadPerPacket; offset += kPayloadPerPacket)
        plan.push_back({offset, uint16_t(kPayloadPerPacket), uint8_t(kHeaderSize), frameId});
    const int64_t k = int64_t(frame);
    // The dropped packet leaves a hole of 2036 bytes just before the last packet, because offset
    // is not moved back.
    if (faults.shortFrame == k && plan.size() > 1) plan.pop_back();
    if (faults.longFrame == k) plan.push_back({0, uint16_t(kPayloadPerPacket), uint8_t(kHeaderSize), frameId});
    // The remainder is never 0 or a whole payload at either size, so the frame
    // always ends with a short packet, which ends the bulk transfer.
    plan.push_back({offset, uint16_t(size - offset), uint8_t(kHeaderSize), uint8_t(frameId | kFlagEndOfFrame)});

    // Checked once the plan is complete, so a packet index beyond this frame's end has no effect.
    if (faults.errorBitFrame == k && size_t(faults.errorBitPacket) < plan.size())
        plan[faults.errorBitPacket].flags |= kFlagError;
    if (faults.badHeaderFrame == k && size_t(faults.badHeaderPacket) < plan.size())
        plan[faults.badHeaderPacket].headerLength = kHeaderSize - 1;

    nextPacket = 0;
    // At 640x480 a plain plan has 301 full packets and one of 1564 bytes, so sending starts at
    // packet 151.
    if (startMidFrame) nextPacket = plan.size() / 2;
    startMidFrame = false;
}

PacketStream::Fill PacketStream::fill(uint8_t* out, size_t capacity) {
    Fill result;
    // PTS 0 is what a host holds before its first frame; start at 1.
    const uint32_t pts = uint32_t(frame + 1);
    while (nextPacket < plan.size()) {
        const Packet& p = plan[nextPacket];
        const size_t n = kHeaderSize + p.length;
        // Packets are never split: a 16384-byte buffer takes eight full ones, and one too small
        // for the next packet gets 0 bytes.
        if (result.bytes + n > capacity) break;
        uint8_t* h = out + result.bytes;
        h[0] = p.headerLength;
        h[1] = p.flags;
        for (int i = 0; i < 4; ++i) h[2 + i] = uint8_t(pts >> (8 * i));
        const uint32_t scr = pts * 1000u + uint32_t(nextPacket);
        for (int i = 0; i < 4; ++i) h[6 + i] = uint8_t(scr >> (8 * i));
        h[10] = uint8_t(nextPacket);
        h[11] = uint8_t(nextPacket >> 8);
        std::memcpy(h + kHeaderSize, pixels.data() + p.offset, p.length);
        result.bytes += n;
        ++nextPacket;
        if (p.flags & kFlagEndOfFrame) {
            result.frameEnded = true;
            ++frame;
            break;
        }
    }
    return result;
}

}  // namespace pseye_emu
