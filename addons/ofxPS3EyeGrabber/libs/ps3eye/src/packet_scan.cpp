// Frame assembly from the bridge's payload packets. Each packet carries a
// 12-byte UVC-style header; a change of time stamp or frame-id bit starts a
// frame and the end-of-frame bit closes it. Only a frame whose payloads add
// up to exactly frameSize at its end-of-frame packet is published whole.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "urb_desc.h"

namespace ps3eye {

namespace {

constexpr uint8_t kFlagFrameId = 0x01;
constexpr uint8_t kFlagEndOfFrame = 0x02;
constexpr uint8_t kFlagTimeStamp = 0x04;
constexpr uint8_t kFlagError = 0x40;

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

struct URBDesc::Packet {
    enum Kind { Invalid, NewFrame, EndComplete, EndMismatch, Continuation };
    Kind kind = Invalid;
    const uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;
    uint32_t pts = 0;
    uint16_t fid = 0;
};

void URBDesc::pkt_scan(const uint8_t* data, int length) {
    // A zero-length completion still counts as one (invalid) packet.
    uint32_t remaining = length > 0 ? static_cast<uint32_t>(length) : 0;
    // The host's first sight of every packet in this transfer.
    previousTransferNs = transferNs;
    transferNs = monotonicNs();
    do {
        const uint32_t n = std::min(remaining, kPacketSize);
        Packet packet;
        const uint8_t flags = n >= 2 ? data[1] : 0;
        const bool valid = n >= kHeaderSize && data[0] == kHeaderSize && (flags & kFlagTimeStamp) &&
                           !(flags & kFlagError);
        if (valid) {
            packet.payload = data + kHeaderSize;
            packet.payloadSize = n - kHeaderSize;
            packet.pts = uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 |
                         uint32_t(data[5]) << 24;
            packet.fid = flags & kFlagFrameId;
            if (packet.pts != framePts || packet.fid != frameFid)
                packet.kind = Packet::NewFrame;
            else if (!(flags & kFlagEndOfFrame))
                packet.kind = Packet::Continuation;
            else if (uint64_t(writeLen) + packet.payloadSize == frameSize)
                packet.kind = Packet::EndComplete;
            else
                packet.kind = Packet::EndMismatch;
        }
        scan_packet(packet);
        data += n;
        remaining -= n;
    } while (remaining > 0);
}

void URBDesc::scan_packet(const Packet& packet) {
    switch (packet.kind) {
        case Packet::Invalid: on_invalid(); break;
        case Packet::NewFrame: on_new_frame(packet); break;
        case Packet::EndComplete: on_end_complete(packet); break;
        case Packet::EndMismatch: on_end_mismatch(); break;
        case Packet::Continuation: on_continuation(packet); break;
    }
}

// A damaged packet and an end of frame with the wrong total both drop the
// frame in progress; a frame already dropped or ended stays so.
void URBDesc::on_invalid() {
    switch (packetState) {
        case Discard: break;
        case First:
        case Middle: drop_frame(); break;
        case Last: break;
    }
}

void URBDesc::on_new_frame(const Packet& packet) {
    switch (packetState) {
        case Discard: break;
        case First: drop_frame(); break;  // a one-packet frame: its slot is refilled
        case Middle: publish(); break;  // no end-of-frame came: publish what arrived
        case Last: break;
    }
    begin_frame(packet);
}

void URBDesc::on_end_complete(const Packet& packet) {
    framePts = 0;
    switch (packetState) {
        case Discard:
            // The end of a frame we dropped: wait cleanly for the next one.
            packetState = Last;
            writeLen = 0;
            break;
        case First:
        case Middle:
            append(packet);
            publish();
            break;
        case Last: break;
    }
}

void URBDesc::on_end_mismatch() {
    framePts = 0;
    on_invalid();
}

void URBDesc::on_continuation(const Packet& packet) {
    switch (packetState) {
        case Discard: break;
        case First:
        case Middle:
            if (uint64_t(writeLen) + packet.payloadSize <= frameSize) {
                append(packet);
                packetState = Middle;
            } else {
                writeLen = 0;
                drop_frame();
            }
            break;
        case Last: break;
    }
}

// The frame's number: one more than the last frame begun, plus every frame
// period the camera let pass without sending a frame. The periods are counted
// on the camera's own clock, the time stamp its packets carry, in steps of the
// smallest advance seen between two frames of the stream, so the host's own
// delays (a slow reap, a busy machine) change nothing. Without a usable time
// stamp (none that advances) the host's clock counts, and only after a whole
// period of silence, which is how a skipped frame looks from the host.
uint64_t URBDesc::number_frame(uint64_t now, uint64_t silentNs, uint32_t pts) {
    const uint32_t ptsAdvance = pts - lastPts;
    lastPts = pts;
    if (lastNumber == 0) {
        expectedNs = now;
        return lastNumber = 1;
    }
    uint64_t periods = 1;
    if (ptsAdvance != 0 && ptsAdvance < 0x80000000u) {
        if (ptsStep == 0 || ptsAdvance < ptsStep) ptsStep = ptsAdvance;
        periods = (ptsAdvance + ptsStep / 2) / ptsStep;
    } else if (framePeriodNs != 0 && silentNs >= framePeriodNs) {
        const int64_t period = static_cast<int64_t>(framePeriodNs);
        periods = static_cast<uint64_t>(std::max<int64_t>(1, (static_cast<int64_t>(now - expectedNs) + period / 2) / period));
    }
    periods = std::max<uint64_t>(periods, 1);
    const uint64_t due = expectedNs + periods * framePeriodNs;
    expectedNs = due + static_cast<uint64_t>(static_cast<int64_t>(now - due) / 4);
    return lastNumber += periods;
}

void URBDesc::begin_frame(const Packet& packet) {
    frameCaptureNs = transferNs;
    frameNumber = number_frame(transferNs, transferNs - previousTransferNs, packet.pts);
    framePts = packet.pts;
    frameFid = packet.fid;
    writePtr = frameRing + workSlot * frameSize;
    writeLen = 0;
    if (packet.payloadSize > frameSize) {
        drop_frame();
        return;
    }
    append(packet);
    packetState = First;
}

void URBDesc::append(const Packet& packet) {
    if (packet.payloadSize == 0) return;
    std::memcpy(writePtr + writeLen, packet.payload, packet.payloadSize);
    writeLen += packet.payloadSize;
}

void URBDesc::drop_frame() {
    packetState = Discard;
    framesDropped.fetch_add(1, std::memory_order_relaxed);
}

void URBDesc::publish() {
    framesPublished.fetch_add(1, std::memory_order_relaxed);
    packetState = Last;
    reapedNs[workSlot].store(transferNs, std::memory_order_relaxed);
    completedNs[workSlot].store(monotonicNs(), std::memory_order_relaxed);
    captureNs[workSlot].store(frameCaptureNs, std::memory_order_relaxed);
    cameraNumber[workSlot].store(frameNumber, std::memory_order_relaxed);
    lostCount[workSlot].store(frameNumber - ++deliveredInStream, std::memory_order_relaxed);
    const uint64_t sequence = (ready.load(std::memory_order_relaxed) >> kSlotBits) + 1;
    slotSequence[workSlot].store(sequence, std::memory_order_relaxed);
    ready.store(sequence << kSlotBits | workSlot, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(frameMutex); }
    frameReady.notify_all();
    workSlot = (workSlot + 1) % kSlotCount;
    writeLen = 0;
}

}  // namespace ps3eye
