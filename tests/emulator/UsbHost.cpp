/*
 * Drives one USB camera through libusb: finds and opens it, reads and writes its registers, and
 * keeps two bulk transfers running on the video endpoint. The class starts no thread, so
 * onTransfer runs inside whichever call is handling libusb's events: pumpOnce, pumpUntil or a
 * synchronous control request. Each completed buffer passes through scan, which splits it into
 * packets and joins them into frames, and is then resubmitted. A transfer that ends otherwise is
 * freed, and inFlight reaches zero when none is left.
 */
#include "UsbHost.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr unsigned kTransferSize = 16384;
constexpr unsigned kPacketSize = 2048;
constexpr unsigned char kVideoEndpoint = 0x81;
}  // namespace

UsbHost::UsbHost() { libusb_init(&ctx); }

UsbHost::~UsbHost() {
    close();
    libusb_exit(ctx);
}

std::vector<UsbHost::Address> UsbHost::devices(uint16_t vendor, uint16_t product) {
    std::vector<Address> out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor && d.idProduct == product)
            out.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
    }
    libusb_free_device_list(list, 1);
    return out;
}

int UsbHost::open(int bus, int devnum) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int r = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < n; ++i)
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == devnum)
            r = libusb_open(list[i], &handle);
    // libusb_open holds its own reference to the device, so the list can go. If the claim below
    // fails the handle stays open, and the caller must close() before opening again.
    libusb_free_device_list(list, 1);
    if (r != 0) return r;
    return libusb_claim_interface(handle, 0);
}

void UsbHost::close() {
    // The transfers must be back before the handle they use is closed. Clearing the handle at the
    // end lets a second close(), such as the destructor's, return early.
    cancelStreaming();
    if (!handle) return;
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    handle = nullptr;
}

int UsbHost::control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                     unsigned timeoutMs) {
    return libusb_control_transfer(handle, type, request, value, index, data, length, timeoutMs);
}

int UsbHost::writeRegister(uint8_t reg, uint8_t value, unsigned timeoutMs) {
    return control(0x40, 0x01, 0, reg, &value, 1, timeoutMs);
}

int UsbHost::readRegister(uint8_t reg, uint8_t& value, unsigned timeoutMs) {
    return control(0xC0, 0x01, 0, reg, &value, 1, timeoutMs);
}

void UsbHost::sccbWrite(uint8_t reg, uint8_t value) {
    writeRegister(0xF2, reg);
    writeRegister(0xF3, value);
    writeRegister(0xF5, 0x37);
    uint8_t status = 0;
    readRegister(0xF6, status);
}

uint8_t UsbHost::sccbRead(uint8_t reg) {
    uint8_t v = 0;
    writeRegister(0xF2, reg);
    writeRegister(0xF5, 0x33);
    readRegister(0xF6, v);
    writeRegister(0xF5, 0xF9);
    readRegister(0xF6, v);
    readRegister(0xF4, v);
    return v;
}

void UsbHost::programStart(unsigned width, uint8_t sensor11, uint8_t sensor0D, uint8_t bridgeE5) {
    writeRegister(0xC0, uint8_t(width / 8));
    writeRegister(0xC1, uint8_t(width * 3 / 4 / 8));
    sccbWrite(0x11, sensor11);
    sccbWrite(0x0D, sensor0D);
    writeRegister(0xE5, bridgeE5);
    writeRegister(0xE0, 0x00);
}

bool UsbHost::startStreaming() {
    cancelling = false;
    for (int i = 0; i < 2; ++i) {
        buffers[i].assign(kTransferSize, 0);
        streams[i] = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(streams[i], handle, kVideoEndpoint, buffers[i].data(), kTransferSize, onTransfer,
                                  this, 0);
        // If the second submission is refused, the first transfer stays in flight, and
        // cancelStreaming() or close() still has to take it back.
        if (libusb_submit_transfer(streams[i]) != 0) {
            libusb_free_transfer(streams[i]);
            streams[i] = nullptr;
            return false;
        }
        ++inFlight;
    }
    return true;
}

void UsbHost::cancelStreaming() {
    if (inFlight == 0) return;
    cancelWithoutWaiting();
    pumpUntil([&] { return inFlight == 0; }, 5);
}

void UsbHost::cancelWithoutWaiting() {
    // Set before cancelling, so that a transfer which completes successfully in the meantime is
    // freed by onTransfer and not submitted again.
    cancelling = true;
    for (libusb_transfer* t : streams)
        if (t) libusb_cancel_transfer(t);
}

int UsbHost::pumpOnce() {
    timeval tv{0, 50000};
    return libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
}

bool UsbHost::pumpUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!pred()) {
        // pred() is tested first, so a condition already met wins over an expired deadline. Errors
        // from a pass are ignored, and waiting in the last pass can overrun the deadline by about
        // 50 ms.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pumpOnce();
    }
    return true;
}

void LIBUSB_CALL UsbHost::onTransfer(libusb_transfer* t) {
    UsbHost* self = static_cast<UsbHost*>(t->user_data);
    Transfer record{t->status, t->actual_length, {}};
    // scan copies what it needs, because the resubmission below hands the same buffer back to
    // libusb.
    if (t->status == LIBUSB_TRANSFER_COMPLETED) self->scan(t->buffer, t->actual_length, record);
    self->transfers.push_back(std::move(record));
    if (t->status == LIBUSB_TRANSFER_COMPLETED && !self->cancelling) {
        const int r = libusb_submit_transfer(t);
        if (r == 0) return;
        self->resubmitErrors.push_back(r);
    }
    for (libusb_transfer*& s : self->streams)
        if (s == t) s = nullptr;
    libusb_free_transfer(t);
    --self->inFlight;
}

// A frame can span transfers, so current and inFrame outlive the call. A 320x240 frame of 153600
// bytes, at no more than 2036 per packet, takes at least 76 packets, while one transfer holds 8.
void UsbHost::scan(const uint8_t* data, int length, Transfer& record) {
    for (int at = 0; at < length; at += kPacketSize) {
        const int n = std::min<int>(length - at, kPacketSize);
        const uint8_t* p = data + at;
        record.packets.push_back({std::vector<uint8_t>(p, p + std::min(n, 12)), size_t(n > 12 ? n - 12 : 0)});
        const bool good = n >= 12 && p[0] == 12 && (p[1] & 0x04) && !(p[1] & 0x40);
        const uint32_t pts = n >= 6 ? uint32_t(p[2] | p[3] << 8 | p[4] << 16 | uint32_t(p[5]) << 24) : 0;
        // A changed time stamp starts a new frame and drops a frame whose end never came.
        if (!inFrame || pts != current.pts) {
            current = Frame{pts, true, {}};
            inFrame = true;
        }
        if (!good) current.valid = false;
        if (n > 12) current.data.insert(current.data.end(), p + 12, p + n);
        if (n >= 2 && (p[1] & 0x02)) {
            frames.push_back(std::move(current));
            current = Frame{0, false, {}};
            inFrame = false;
        }
    }
}
