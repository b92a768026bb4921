#pragma once
// A small libusb host for the emulator's tests: it drives the camera the way
// the driver does (bridge registers, SCCB, start registers, two 16 KB bulk
// transfers) and keeps what came back, packet by packet and frame by frame.

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class UsbHost {
public:
    UsbHost();
    ~UsbHost();

    libusb_context* context() const { return ctx; }
    struct Address {
        int bus, devnum;
    };
    // Devices with these ids, in libusb's order.
    std::vector<Address> devices(uint16_t vendor, uint16_t product);
    int open(int bus, int devnum);  // opens and claims interface 0; libusb result
    void close();
    int clearHalt() { return libusb_clear_halt(handle, 0x81); }

    int control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                unsigned timeoutMs = 1000);
    int writeRegister(uint8_t reg, uint8_t value, unsigned timeoutMs = 1000);
    int readRegister(uint8_t reg, uint8_t& value, unsigned timeoutMs = 1000);
    void sccbWrite(uint8_t reg, uint8_t value);
    uint8_t sccbRead(uint8_t reg);
    // Size, rate registers (from the 640x480 or 320x240 table), then 0xE0 <- 0x00.
    void programStart(unsigned width, uint8_t sensor11, uint8_t sensor0D, uint8_t bridgeE5);

    struct Packet {
        std::vector<uint8_t> header;  // the 12 header bytes
        size_t payload;
    };
    struct Transfer {
        int status;
        int length;
        std::vector<Packet> packets;
    };
    struct Frame {
        uint32_t pts;
        bool valid;  // every packet had a good header and the EOF came
        std::vector<uint8_t> data;
    };

    // Submits two 16384-byte bulk transfers on 0x81, resubmitting each on success.
    bool startStreaming();
    void cancelStreaming();
    // Cancels both transfers without waiting; pumpOnce() then hands them back.
    void cancelWithoutWaiting();
    int pumpOnce();  // one pass of event handling (at most 50 ms): libusb's result
    int transfersInFlight() const { return inFlight; }
    // Handles events until pred() or the timeout; false on timeout.
    bool pumpUntil(const std::function<bool()>& pred, double timeoutSeconds);

    std::vector<Transfer> transfers;
    std::vector<Frame> frames;
    std::vector<int> resubmitErrors;  // libusb errors of refused resubmissions

private:
    static void LIBUSB_CALL onTransfer(libusb_transfer* t);
    void scan(const uint8_t* data, int length, Transfer& record);

    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    libusb_transfer* streams[2] = {nullptr, nullptr};
    std::vector<uint8_t> buffers[2];
    int inFlight = 0;
    bool cancelling = false;
    Frame current{0, false, {}};
    bool inFrame = false;
};
