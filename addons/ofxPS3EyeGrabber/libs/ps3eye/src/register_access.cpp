// Register protocol: the bridge's registers by one-byte vendor control
// requests; the sensor's through the bridge's SCCB master. Results are not
// examined: a failed read returns whatever the buffer held before.
#include <libusb.h>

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

// Register traffic needs an open device and its buffer; a camera whose init
// never succeeded stays silent instead.
bool PS3EYECam::isOpen() const { return handle && usbBuffer; }

// One register byte through the first byte of usbBuffer. The result is only
// looked at to leave a camera that stopped answering alone for a while.
void PS3EYECam::controlTransfer(uint8_t requestType, uint8_t reg) {
    const auto now = ControlBackoff::Clock::now();
    if (!controlBackoff.allows(now)) return;
    const int result =
        libusb_control_transfer(handle, requestType, kRequestRegister, 0x0000, reg, usbBuffer, 1, kControlTimeoutMs);
    controlBackoff.record(result, ControlBackoff::Clock::now());
}

void PS3EYECam::ov534_reg_write(uint8_t reg, uint8_t value) {
    if (!isOpen()) return;
    usbBuffer[0] = value;
    controlTransfer(kVendorOut, reg);
}

uint8_t PS3EYECam::ov534_reg_read(uint8_t reg) {
    if (!isOpen()) return 0;
    controlTransfer(kVendorIn, reg);
    return usbBuffer[0];
}

// Gives up after five busy reads and treats the operation as done either way.
void PS3EYECam::sccb_poll_status() {
    for (int i = 0; i < kSccbStatusPolls; ++i) {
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
