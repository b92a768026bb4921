#pragma once
// Builds bridge payload packets and transfers byte by byte, for driving
// URBDesc::pkt_scan without a device.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace packet_builder {

constexpr uint8_t kFid = 0x01;
constexpr uint8_t kEof = 0x02;
constexpr uint8_t kPts = 0x04;
constexpr uint8_t kError = 0x40;
constexpr uint32_t kPacket = 2048;
constexpr uint32_t kPayload = kPacket - 12;

// The byte at `offset` of a frame's image data whose pattern starts at `seed`.
inline uint8_t imageByte(uint32_t seed, uint32_t offset) { return uint8_t(seed * 31 + offset * 7 + (offset >> 8)); }

struct PacketShape {
    uint8_t flags = kPts;
    uint32_t pts = 0;
    uint32_t payloadSize = 0;
    uint32_t seed = 0;          // picks the image bytes
    uint32_t payloadOffset = 0;  // where this payload sits in its frame
    uint8_t headerLength = 12;
    uint32_t totalSize = 0;  // 0: header + payload; otherwise the packet is cut to this
};

inline std::vector<uint8_t> packet(const PacketShape& shape) {
    std::vector<uint8_t> bytes(12 + shape.payloadSize);
    bytes[0] = shape.headerLength;
    bytes[1] = shape.flags;
    for (int i = 0; i < 4; ++i) bytes[2 + i] = uint8_t(shape.pts >> (8 * i));
    for (uint32_t i = 0; i < shape.payloadSize; ++i) bytes[12 + i] = imageByte(shape.seed, shape.payloadOffset + i);
    if (shape.totalSize) bytes.resize(shape.totalSize);
    return bytes;
}

inline PacketShape newOrContinuing(uint32_t pts, uint32_t payload, uint8_t extraFlags = 0) {
    PacketShape shape;
    shape.flags = kPts | extraFlags;
    shape.pts = pts;
    shape.payloadSize = payload;
    return shape;
}

inline PacketShape endOfFrame(uint32_t pts, uint32_t payload) { return newOrContinuing(pts, payload, kEof); }
inline PacketShape withError(uint32_t pts, uint32_t payload) { return newOrContinuing(pts, payload, kError); }

// One whole frame as the camera sends it: full packets, the last one short and
// flagged end-of-frame, cut into transfers of at most `transferSize` bytes.
inline std::vector<std::vector<uint8_t>> frameTransfers(uint32_t pts, uint8_t fid, uint32_t frameSize, uint32_t seed,
                                                        uint32_t transferSize = 16384) {
    std::vector<uint8_t> stream;
    for (uint32_t offset = 0; offset < frameSize; offset += kPayload) {
        PacketShape shape;
        shape.pts = pts;
        shape.seed = seed;
        shape.payloadOffset = offset;
        shape.payloadSize = frameSize - offset < kPayload ? frameSize - offset : kPayload;
        shape.flags = kPts | fid | (offset + shape.payloadSize == frameSize ? kEof : 0);
        auto bytes = packet(shape);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::vector<uint8_t>> transfers;
    for (size_t at = 0; at < stream.size(); at += transferSize)
        transfers.emplace_back(stream.begin() + at, stream.begin() + std::min<size_t>(stream.size(), at + transferSize));
    return transfers;
}

}  // namespace packet_builder
