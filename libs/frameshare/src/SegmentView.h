#pragma once

// A reader's hold on one server's segment, safe against whatever the segment
// holds or becomes (FrameShareLayout.h, "Trust"): everything is read through
// the file's descriptor, every offset and size is checked against the file's
// size as it is now, and the one mapping, of the header's page, is never
// loaded from: it only gives the kernel's futex calls their address (which
// answer EFAULT, not SIGBUS, once the page is gone). A file cut short,
// truncated to nothing or filled with any bytes gives a status, never a
// signal, and no call waits past its time-out.
//
// Threads: one view is used from one thread at a time (it has no state that
// changes after open()); different views are independent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FrameShareLayout.h"
#include "frameshare.h"

namespace frameshare {

class SegmentView {
public:
    SegmentView() = default;
    ~SegmentView() { close(); }
    SegmentView(const SegmentView&) = delete;
    SegmentView& operator=(const SegmentView&) = delete;

    // FS_OK once the segment under that name ("/frameshare.<uid>.<escaped>")
    // is a regular file of this user's holding a header of this layout;
    // otherwise why not (FS_ERROR_NOT_FOUND, _ACCESS, _CORRUPT, _VERSION).
    int open(const std::string& segmentName);
    void close();
    bool isOpen() const { return fd >= 0; }

    // The header as it is now: FS_OK, or FS_ERROR_CORRUPT / _VERSION when the
    // file no longer holds one of this layout.
    int header(Header& copy) const;
    bool serverAlive() const;

    // The newest frame: describes it in `frame` and copies its pixels into
    // `buffer` when `capacity` holds them (else FS_ERROR_BUFFER_TOO_SMALL).
    int copyNewest(void* buffer, std::size_t capacity, fs_frame& frame) const;

    // The frame signal alone, read before the rest of the header: a publish
    // after this read changes it, so a wait on it cannot miss that frame.
    int frameSignal(uint32_t& signal) const;
    // Sleeps while the frame signal is `expected`, at most `timeout`: FS_OK
    // when woken (or spuriously), FS_ERROR_TIMED_OUT, FS_ERROR_CORRUPT when
    // the header's page is gone.
    int waitWhileSignal(uint32_t expected, std::chrono::nanoseconds timeout) const;
    // Where the frame signal lies in the header's mapping, for a wait on
    // several segments at once (only the kernel reads it).
    const void* signalWord() const { return &mapped()->frameSignal; }

private:
    const Header* mapped() const { return static_cast<const Header*>(page); }

    int fd = -1;
    void* page = nullptr;  // the header's page, read-only, never loaded from
};

}  // namespace frameshare
