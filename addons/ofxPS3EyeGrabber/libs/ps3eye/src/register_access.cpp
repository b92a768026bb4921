// Register protocol: the bridge's registers by one-byte vendor control
// requests; the sensor's through the bridge's SCCB master. Every transfer
// belongs to an operation (a sequence such as init, or one setter), which
// stops at its first failed transfer: a sensor operation is never finished
// with register or data bytes that did not reach the bridge, and a
// read-modify-write never writes back a byte that was not read.
#include <libusb.h>

#include <cstdio>

#include "ps3eye.h"
#include "register_tables.h"

namespace ps3eye {

namespace {
constexpr uint8_t kVendorOut = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_OUT | LIBUSB_RECIPIENT_DEVICE;
constexpr uint8_t kVendorIn = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_IN | LIBUSB_RECIPIENT_DEVICE;
constexpr uint8_t kRequestRegister = 0x01;
constexpr unsigned kControlTimeoutMs = 500;

constexpr uint8_t kSccbRegister = 0xf2;
constexpr uint8_t kSccbWriteData = 0xf3;
constexpr uint8_t kSccbReadData = 0xf4;
constexpr uint8_t kSccbOperation = 0xf5;
constexpr uint8_t kSccbStatus = 0xf6;
constexpr uint8_t kSccbWriteCycle = 0x37;
constexpr uint8_t kSccbAddressCycle = 0x33;
constexpr uint8_t kSccbReadCycle = 0xf9;
constexpr int kSccbStatusPolls = 5;
}  // namespace

// Register traffic needs an open, claimed device and its buffer; a camera
// whose init never got that far stays silent instead.
bool PS3EYECam::isOpen() const { return handle && usbBuffer; }

// The pause after a time-out is looked at here, once per operation, and never
// between two transfers of one operation.
bool PS3EYECam::beginOperation(const char* name) {
    operationName = name;
    operationFailed = false;
    setFailure({});
    if (!isOpen()) {
        fail("the camera is not open (init has not succeeded)");
        return false;
    }
    if (!controlBackoff.allows(ControlBackoff::Clock::now())) {
        fail("the camera did not answer; control transfers are paused for a while after a time-out");
        return false;
    }
    return true;
}

void PS3EYECam::fail(const std::string& reason) {
    operationFailed = true;
    setFailure(std::string(operationName) + ": " + reason);
}

// A setter is an operation of its own: the per-frame control writes keep
// going to a camera that answers, and cost nothing while it is paused.
bool PS3EYECam::runSetter(const char* name, void (PS3EYECam::*write)()) {
    if (!beginOperation(name)) return false;
    (this->*write)();
    return !operationFailed;
}

// One register byte through the first byte of usbBuffer.
bool PS3EYECam::controlTransfer(uint8_t requestType, uint8_t reg) {
    if (operationFailed || !isOpen()) return false;
    const int result =
        libusb_control_transfer(handle, requestType, kRequestRegister, 0x0000, reg, usbBuffer, 1, kControlTimeoutMs);
    controlBackoff.record(result, ControlBackoff::Clock::now());
    if (result == 1) return true;
    char text[96];
    const char* direction = requestType == kVendorOut ? "to" : "from";
    if (result == LIBUSB_ERROR_TIMEOUT)
        std::snprintf(text, sizeof text, "control transfer %s bridge register 0x%02X timed out", direction, reg);
    else if (result < 0)
        std::snprintf(text, sizeof text, "control transfer %s bridge register 0x%02X failed (%s)", direction, reg,
                      libusb_error_name(result));
    else
        std::snprintf(text, sizeof text, "control transfer %s bridge register 0x%02X moved %d bytes", direction, reg,
                      result);
    fail(text);
    return false;
}

void PS3EYECam::ov534_reg_write(uint8_t reg, uint8_t value) {
    if (operationFailed || !isOpen()) return;
    usbBuffer[0] = value;
    controlTransfer(kVendorOut, reg);
}

// After a failed transfer the value means nothing, and nothing built on it is sent.
uint8_t PS3EYECam::ov534_reg_read(uint8_t reg) {
    if (!controlTransfer(kVendorIn, reg)) return 0;
    return usbBuffer[0];
}

// Gives up after five busy reads and treats the operation as done either way.
void PS3EYECam::sccb_poll_status() {
    for (int i = 0; i < kSccbStatusPolls && !operationFailed; ++i) {
        const uint8_t status = ov534_reg_read(kSccbStatus);
        if (status == 0x00 || status == 0x04) return;
    }
}

void PS3EYECam::sccb_reg_write(uint8_t reg, uint8_t value) {
    ov534_reg_write(kSccbRegister, reg);
    ov534_reg_write(kSccbWriteData, value);
    ov534_reg_write(kSccbOperation, kSccbWriteCycle);
    sccb_poll_status();
}

uint8_t PS3EYECam::sccb_reg_read(uint16_t reg) {
    ov534_reg_write(kSccbRegister, static_cast<uint8_t>(reg));
    ov534_reg_write(kSccbOperation, kSccbAddressCycle);
    sccb_poll_status();
    ov534_reg_write(kSccbOperation, kSccbReadCycle);
    sccb_poll_status();
    return ov534_reg_read(kSccbReadData);
}

void PS3EYECam::ov534_reg_write_array(const RegisterPair* table, size_t count) {
    for (size_t i = 0; i < count; ++i) ov534_reg_write(table[i].reg, table[i].value);
}

// In the sensor table format a 0xFF register means "read the register named
// by the value, then write 0xFF <- 0x00"; no stored table uses it.
void PS3EYECam::sccb_reg_write_array(const RegisterPair* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].reg == 0xff) {
            sccb_reg_read(table[i].value);
            sccb_reg_write(0xff, 0x00);
        } else {
            sccb_reg_write(table[i].reg, table[i].value);
        }
    }
}

}  // namespace ps3eye
