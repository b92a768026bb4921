// The hand-over of complete frames from the pump thread that assembles them
// to the consumers that convert them.
#include "urb_desc.h"

#include <atomic>

namespace ps3eye {

URBDesc::ReadyFrame URBDesc::ready_frame() const {
    const uint64_t word = ready.load(std::memory_order_acquire);
    return describe_slot(word >> kSlotBits, static_cast<uint32_t>(word & ((1u << kSlotBits) - 1)));
}

URBDesc::ReadyFrame URBDesc::describe_slot(uint64_t sequence, uint32_t slot) const {
    ReadyFrame frame;
    frame.sequence = sequence;
    frame.slot = slot;
    if (sequence == 0) return frame;
    frame.reapedNs = reapedNs[slot].load(std::memory_order_relaxed);
    frame.completedNs = completedNs[slot].load(std::memory_order_relaxed);
    frame.captureNs = captureNs[slot].load(std::memory_order_relaxed);
    frame.number = cameraNumber[slot].load(std::memory_order_relaxed);
    frame.lost = lostCount[slot].load(std::memory_order_relaxed);
    return frame;
}

URBDesc::ReadyFrame URBDesc::wait_for_frame(uint64_t afterSequence, std::chrono::milliseconds timeout,
                                            const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(frameMutex);
    frameReady.wait_for(lock, timeout, [&] { return stop.load() || ready_frame().sequence > afterSequence; });
    const ReadyFrame newest = ready_frame();
    if (newest.sequence <= afterSequence + 1) return newest;
    // Frames of one stream take consecutive slots; a new stream starts again
    // at slot 0, which the slot's own sequence number tells.
    const uint64_t next = afterSequence + 1;
    const auto slot = static_cast<uint32_t>((newest.slot + kSlotCount - (newest.sequence - next) % kSlotCount) % kSlotCount);
    if (slotSequence[slot].load(std::memory_order_relaxed) != next) return newest;
    const ReadyFrame frame = describe_slot(next, slot);
    return frame_intact(next) ? frame : newest;
}

void URBDesc::wake_frame_waiters() {
    { std::lock_guard<std::mutex> lock(frameMutex); }
    frameReady.notify_all();
}

// Read after the copy (hence the fence): a slot is written again once 15
// newer frames of its stream are complete, but a new stream starts again at
// slot 0, so any of its frames may overwrite a frame of an older stream.
bool URBDesc::frame_intact(uint64_t sequence) const {
    std::atomic_thread_fence(std::memory_order_acquire);
    return sequence >= streamFirstSequence.load(std::memory_order_acquire) &&
           ready_frame().sequence < sequence + (kSlotCount - 1);
}

}  // namespace ps3eye
