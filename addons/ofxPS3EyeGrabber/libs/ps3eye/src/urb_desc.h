#pragma once
// A camera's video stream: two bulk transfers kept in flight, the payload
// packets assembled into a ring of 16 frame slots, and the lock-free hand-over
// of the newest complete frame.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

namespace ps3eye {

enum PacketState : int32_t {
    Discard = 0,  // the frame in progress is being dropped
    First = 1,    // a frame has begun with one packet
    Middle = 2,   // a frame is being filled
    Last = 3,     // the previous frame ended; wait for a new one
};

class URBDesc {
public:
    static constexpr uint32_t kSlotCount = 16;
    static constexpr uint32_t kMaxFrameSize = 640 * 2 * 480;
    static constexpr uint32_t kTransferSize = 16384;
    static constexpr uint32_t kPacketSize = 2048;
    static constexpr uint32_t kHeaderSize = 12;
    static constexpr uint32_t kRingBytes = kSlotCount * kMaxFrameSize + 2 * kTransferSize;

    URBDesc();
    ~URBDesc();
    URBDesc(const URBDesc&) = delete;
    URBDesc& operator=(const URBDesc&) = delete;

    // `framePeriodNs` is the camera's frame period: frame numbers count the
    // periods between frames, so a period with no frame leaves a gap.
    bool start_transfers(libusb_device_handle* handle, uint32_t frameSize, uint64_t framePeriodNs);
    // Ends every transfer in flight and handles events until all have ended.
    // Main thread only: it waits for completions.
    void close_transfers();
    // Assembles one completed transfer's packets into the ring.
    void pkt_scan(const uint8_t* data, int length);

    // Restarts the slot indices, as a new stream does. The frame sequence
    // goes on, so a consumer never mistakes a new stream's frame for one it
    // took; the frames of older streams are no longer intact.
    void reset_frames();
    const uint8_t* slot(uint32_t index) const { return frameRing + index * frameSize; }

    // The hand-over of the newest complete frame: its sequence number (from 1,
    // never reset) and its ring slot travel in one atomic word, so a consumer
    // can never pair one frame's slot with another frame's number.
    struct ReadyFrame {
        uint64_t sequence = 0;  // 0: no frame yet
        uint32_t slot = 0;
        uint64_t reapedNs = 0;     // CLOCK_MONOTONIC when the transfer holding its last packet was handed back
        uint64_t completedNs = 0;  // CLOCK_MONOTONIC when its last packet was scanned
        uint64_t captureNs = 0;    // CLOCK_MONOTONIC when its first packet was scanned
        uint64_t number = 0;       // the camera's frame number since its stream started, from 1
        uint64_t lost = 0;         // frames of the stream the camera sent (or skipped) that were not delivered
    };
    ReadyFrame ready_frame() const;
    // Waits until a frame newer than `afterSequence` is ready, `stop` is set
    // (with wake_frame_waiters), or the timeout passes. Returns the next frame
    // after `afterSequence` while the ring still holds it, so a consumer that
    // fell behind catches up frame by frame; otherwise the newest (sequence 0
    // or not newer when none came).
    ReadyFrame wait_for_frame(uint64_t afterSequence, std::chrono::milliseconds timeout,
                              const std::atomic<bool>& stop);
    void wake_frame_waiters();
    // Whether frame `sequence`'s slot still holds it: the ring reuses a slot
    // once kSlotCount - 1 newer frames of its stream are complete, and any
    // slot once a new stream has begun, so a copy taken from the slot is
    // whole if this still holds after the copy.
    bool frame_intact(uint64_t sequence) const;

    // Whether a transfer of this stream ended because the device went away.
    // Linux fails the transfers before the device leaves libusb's list, so
    // this says "unplugged" first. Cleared when the camera takes a new device.
    bool lost_device() const { return deviceLost.load(); }
    void forget_lost_device() { deviceLost.store(false); }

    std::atomic<uint8_t> activeTransfers{0};
    PacketState packetState = Discard;
    uint32_t framePts = 0;
    uint16_t frameFid = 0;
    libusb_transfer* transfers[2] = {nullptr, nullptr};
    uint8_t* frameRing = nullptr;
    uint8_t* transferBuffer = nullptr;
    uint8_t* writePtr = nullptr;
    uint32_t writeLen = 0;
    uint32_t frameSize = kMaxFrameSize;
    uint8_t workSlot = 0;

    // Counts for measuring the stream (never reset): frames published, and
    // frames dropped (a frame in progress abandoned for any reason).
    std::atomic<uint64_t> framesPublished{0};
    std::atomic<uint64_t> framesDropped{0};

private:
    friend void cb_xfr(libusb_transfer* transfer);
    struct Packet;

    // Set when the stream is being ended, so that a completion racing with the
    // close is not resubmitted behind its cancel.
    std::atomic<bool> closing{false};
    std::atomic<bool> deviceLost{false};
    // The context the transfers run on, kept by the stream itself so that the
    // close needs no global lookup (the camera keeps the manager alive).
    libusb_context* context = nullptr;

    void cancel_transfers();
    void free_transfers();
    void on_transfer_completed(libusb_transfer* transfer);
    void on_transfer_failed();

    void scan_packet(const Packet& packet);
    void on_invalid();
    void drop_frame();
    void on_new_frame(const Packet& packet);
    void on_end_complete(const Packet& packet);
    void on_end_mismatch();
    void on_continuation(const Packet& packet);
    void begin_frame(const Packet& packet);
    uint64_t number_frame(uint64_t captureNs, uint64_t silentNs, uint32_t pts);
    ReadyFrame describe_slot(uint64_t sequence, uint32_t slot) const;
    void append(const Packet& packet);
    void publish();

    static constexpr unsigned kSlotBits = 8;
    // (sequence << kSlotBits) | slot of the newest complete frame.
    std::atomic<uint64_t> ready{0};
    std::atomic<uint64_t> reapedNs[kSlotCount] = {};
    std::atomic<uint64_t> completedNs[kSlotCount] = {};
    std::atomic<uint64_t> captureNs[kSlotCount] = {};
    std::atomic<uint64_t> cameraNumber[kSlotCount] = {};
    std::atomic<uint64_t> lostCount[kSlotCount] = {};
    // The frame numbering of the stream under way (pump thread only). A frame
    // begun counts whether or not it arrives whole; the camera's time stamps
    // (or, without them, the host's clock) count the periods in which it sent
    // nothing. `expectedNs` follows the camera slowly, so one late packet
    // shifts nothing.
    uint64_t framePeriodNs = 0;
    uint64_t transferNs = 0;          // when the transfer being scanned completed
    uint64_t previousTransferNs = 0;  // when the one before it did
    uint64_t frameCaptureNs = 0;
    uint64_t frameNumber = 0;
    uint64_t lastNumber = 0;
    uint64_t expectedNs = 0;
    uint32_t lastPts = 0;  // of the last frame begun
    uint32_t ptsStep = 0;  // the camera's clock ticks from one frame to the next; 0: not yet seen
    uint64_t deliveredInStream = 0;
    std::atomic<uint64_t> slotSequence[kSlotCount] = {};
    std::atomic<uint64_t> streamFirstSequence{1};  // the first frame of the stream under way
    // Wakes consumers waiting for a frame; the publisher takes the mutex after
    // storing `ready`, so a waiter that found nothing new cannot miss the wake.
    std::mutex frameMutex;
    std::condition_variable frameReady;

    std::unique_ptr<uint8_t[]> ring;
};

void cb_xfr(libusb_transfer* transfer);

}  // namespace ps3eye
