// Bulk streaming: two transfers, each resubmitted from its own completion, so
// one is always waiting on the bus while the other is scanned.
#include "urb_desc.h"

#include <libusb.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "usb_mgr.h"

namespace ps3eye {

namespace {

// The video endpoint: the first bulk endpoint with a packet size on interface 0
// (or on the last interface when none is numbered 0). 0 when there is none.
uint8_t find_stream_endpoint(libusb_device_handle* handle) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0 || !config) return 0;
    uint8_t address = 0;
    const libusb_interface_descriptor* chosen = nullptr;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        if (iface.num_altsetting < 1) continue;
        chosen = &iface.altsetting[0];
        if (chosen->bInterfaceNumber == 0) break;
    }
    if (chosen) {
        for (int e = 0; e < chosen->bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = chosen->endpoint[e];
            if ((ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK && ep.wMaxPacketSize != 0) {
                address = ep.bEndpointAddress;
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return address;
}

}  // namespace

URBDesc::URBDesc() : ring(new uint8_t[kRingBytes]) {
    frameRing = ring.get();
    transferBuffer = frameRing + kSlotCount * kMaxFrameSize;
    writePtr = frameRing;
}

URBDesc::~URBDesc() {
    if (activeTransfers.load() != 0) close_transfers();
    free_transfers();
}

void URBDesc::reset_frames() {
    streamFirstSequence.store(ready_frame().sequence + 1, std::memory_order_release);
    workSlot = 0;
    framePts = 0;
    frameFid = 0;
    lastNumber = 0;
    frameNumber = 0;
    lastPts = 0;
    ptsStep = 0;
    deliveredInStream = 0;
    // A frame the last stream left unfinished is not one of this stream's.
    packetState = Discard;
    writeLen = 0;
}

bool URBDesc::start_transfers(libusb_device_handle* handle, uint32_t size, uint64_t periodNs) {
    // Transfers of an ended stream are released here, where no callback can
    // still be using them (see cb_xfr).
    if (activeTransfers.load() != 0) return false;
    free_transfers();

    frameSize = size <= kMaxFrameSize ? size : kMaxFrameSize;
    framePeriodNs = periodNs;
    context = USBMgr::instance()->usbContext;
    std::memset(transferBuffer, 0, 2 * kTransferSize);
    const uint8_t endpoint = find_stream_endpoint(handle);
    libusb_clear_halt(handle, endpoint);

    for (int i = 0; i < 2; ++i) {
        transfers[i] = libusb_alloc_transfer(0);
        if (!transfers[i]) continue;
        libusb_fill_bulk_transfer(transfers[i], handle, endpoint, transferBuffer + i * kTransferSize,
                                  kTransferSize, cb_xfr, this, 0);
    }

    // Every reset comes before the first submission: another camera's pump
    // thread may complete a transfer the moment it is submitted.
    reset_frames();
    closing.store(false);

    bool allSubmitted = true;
    for (auto& transfer : transfers) {
        if (!transfer) {
            allSubmitted = false;
            continue;
        }
        activeTransfers.fetch_add(1);
        if (libusb_submit_transfer(transfer) != 0) {
            // Kept, not freed: the other transfer's callback may already be
            // cancelling both on a pump thread. Freed by the next start.
            activeTransfers.fetch_sub(1);
            allSubmitted = false;
        }
    }
    return allSubmitted;
}

void URBDesc::cancel_transfers() {
    closing.store(true);
    // A transfer that is not in flight (already ended) answers NOT_FOUND.
    for (libusb_transfer* transfer : transfers)
        if (transfer) libusb_cancel_transfer(transfer);
}

// The wait ends only when every transfer has been called back. libusb calls
// back each submitted transfer (cancelled, failed, no device) as long as
// events are handled and the device stays open, and a pass of event handling
// that fails (a reap that went wrong) loses no transfer: a later pass reaps
// it. Giving up instead would let the camera free this stream and close its
// device while libusb still holds transfers into it.
void URBDesc::close_transfers() {
    cancel_transfers();
    if (!context) return;
    while (activeTransfers.load() > 0) {
        // Bounded passes: the last completion may run on a pump thread, and an
        // unbounded pass would then sit in libusb's 60 s wait with nothing to do.
        timeval tv{0, 100000};
        const int result = libusb_handle_events_timeout_completed(context, &tv, nullptr);
        // A wake-up meant for a pump thread is no failure; a failing pass is
        // tried again after a breath rather than in a tight loop.
        if (result != 0 && result != LIBUSB_ERROR_INTERRUPTED)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void URBDesc::free_transfers() {
    for (auto& transfer : transfers) {
        libusb_free_transfer(transfer);
        transfer = nullptr;
    }
}

// Transfers are not freed in their callbacks: close_transfers on the main thread
// may be cancelling one at that very moment, and a cancel of a freed transfer
// would touch freed memory. They stay allocated until no callback can run.
// In each path the count-down is the last touch of the URBDesc, because the
// main thread may destroy it as soon as the count reaches 0.
void cb_xfr(libusb_transfer* transfer) {
    auto* urb = static_cast<URBDesc*>(transfer->user_data);
    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            urb->on_transfer_completed(transfer);
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            urb->activeTransfers.fetch_sub(1);
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            urb->deviceLost.store(true);
            urb->on_transfer_failed();
            break;
        default:  // error, timeout, stall, overflow: the stream ends
            urb->on_transfer_failed();
            break;
    }
}

void URBDesc::on_transfer_completed(libusb_transfer* transfer) {
    pkt_scan(transfer->buffer, transfer->actual_length);
    if (closing.load()) {
        activeTransfers.fetch_sub(1);
        return;
    }
    if (const int refused = libusb_submit_transfer(transfer); refused != 0) {
        if (refused == LIBUSB_ERROR_NO_DEVICE) deviceLost.store(true);
        on_transfer_failed();
        return;
    }
    // A close that began between the check above and the submission cancelled
    // nothing in flight for this transfer: cancel it here instead.
    if (closing.load()) libusb_cancel_transfer(transfer);
}

void URBDesc::on_transfer_failed() {
    // Inside a callback we already hold libusb's event lock, so waiting for the
    // other transfer here would wait for ourselves. Cancel it and let stop or
    // destruction on the main thread do the waiting.
    cancel_transfers();
    activeTransfers.fetch_sub(1);
}

}  // namespace ps3eye
