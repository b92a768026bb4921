#pragma once
// Emulated PlayStation Eye cameras, served to the real libusb through umockdev.
//
// An EmulatedBus creates a umockdev testbed in the calling process and adds
// `cameras` camera devices (vendor 0x1415, product 0x2000) plus any extra
// devices on bus 001, with consecutive device numbers. The process must have
// been started under libumockdev-preload (umockdev-wrapper); EMULATED tests are.
//
// Device model, as the host sees it:
// - Configuration 1: interface 0 with bulk IN endpoint 0x81 (max packet 512),
//   then interfaces 1 and 2 (audio-like, no bulk endpoint), so code that walks
//   interfaces meets more than one.
// - Bridge: 256 registers behind vendor requests bmRequestType 0x40 (write) /
//   0xC0 (read), bRequest 0x01, wValue 0, wIndex = register, wLength 1. Any
//   other request on endpoint 0 stalls (URB status -EPIPE).
// - SCCB master on bridge 0xF1..0xF6: 0xF5 <- 0x37 writes sensor[F2] = F3,
//   0x33 latches F2 as the read address, 0xF9 copies sensor[latched] into F4.
//   0xF6 (status) reads 0x00 unless the "sccb-busy" fault is set.
//   Sensor product id 0x0A/0x0B = 0x77/0x21; 0x12 <- 0x80 resets the sensor.
// - Streaming while bridge 0xE0 == 0x00, stopped when 0xE0 == 0x09. Frame size
//   from bridge 0xC0/0xC1 (width/8, height/8): 320x240 when 0xC0 == 0x28,
//   otherwise 640x480. Frame rate from sensor 0x11/0x0D and bridge 0xE5, looked
//   up in the driver's rate tables (unknown combinations run at 30 fps).
// - Video: each bulk IN transfer is cut into 2048-byte packets, each a 12-byte
//   header [12, flags, PTS u32 LE, 6 bytes SCR] then up to 2036 payload bytes.
//   flags: 0x01 frame id (toggles per frame), 0x02 end of frame, 0x04 PTS
//   present, 0x40 error. The last packet of a frame is short and ends the
//   transfer; the next frame starts in the next transfer. PTS = frame number + 1.
//
// Test pattern (pattern_frame), for pixel (x, y) of frame k before flipping:
//   Y = (x + 2*y + 3*k) & 0xFF
//   U = (x/2*4 + y + 5*k) & 0xFF       (computed per pixel pair, x even)
//   V = (255 - y*2 + x/2 + 7*k) & 0xFF
// flipH mirrors left-right (source x = width-1-x), flipV turns top-bottom
// (source y = height-1-y); the pair's U and V are taken from the source pair.
// Sensor register 0x0C: bit 6 CLEAR = horizontal flip, bit 7 CLEAR = vertical flip.
//
// Faults (--fault NAME[:ARGS][@CAMERA], CAMERA defaults to every camera):
//   error-bit:K,P        packet P (0-based) of frame K (0-based) has flag 0x40
//   short-frame:K        frame K is one payload packet short
//   long-frame:K         frame K carries one extra full payload packet
//   bad-header:K         frame K's first packet has header length 11
//   mid-frame-start      streaming starts half-way through frame 0
//   bulk-stall           bulk transfers complete with -EPIPE
//   disconnect:K         unplug after K complete frames
//   control-timeout      control transfers are never completed
//   sccb-busy[:N]        SCCB status reads 0x01 N times per operation (no N: forever)
//   claim-busy           claiming an interface fails with EBUSY
//   open-fail            opening the device node fails with EACCES
//   none                 clears every fault of the camera
//
// Log line format (--log FILE / BusOptions::logPath, flushed per line):
//   "cam<I> ctrl <rt> <rq> <value> <index> <len> <data> [STALL|TIMEOUT]"
//       hex: rt rq 2 digits, value index 4 digits, len decimal, data 2 digits
//   "cam<I> sccb write <reg> <value>" / "cam<I> sccb read <reg> <value>"
//   "cam<I> stream on <W>x<H> <fps>" / "cam<I> stream off"
//   "cam<I> unplugged"
// e.g. "cam0 ctrl 40 01 0000 00f5 1 37" then "cam0 sccb write 12 80".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pseye_emu {

struct ControlTransfer {
    uint8_t requestType, request;
    uint16_t value, index, length;
    uint8_t data;  // byte written, or byte returned by a read
    bool stalled, timedOut;
};

struct SensorAccess {
    bool write;
    uint8_t reg, value;
};

struct BusOptions {
    int cameras = 1;
    bool paced = true;
    std::vector<std::pair<uint16_t, uint16_t>> otherDevices;  // extra non-camera devices
    std::string logPath;                                      // optional text log
    std::vector<std::string> faults;                          // same syntax as --fault
};

struct CameraSlot;

class EmulatedCamera {
public:
    explicit EmulatedCamera(CameraSlot& slot) : slot(slot) {}

    uint8_t bridgeRegister(uint8_t reg) const;
    uint8_t sensorRegister(uint8_t reg) const;
    std::vector<ControlTransfer> controlLog() const;  // every control transfer since creation/clearLog
    std::vector<SensorAccess> sensorLog() const;      // decoded SCCB writes/reads, in order
    void clearLog();
    bool streaming() const;
    unsigned frameWidth() const, frameHeight() const;  // as programmed
    double frameRate() const;                          // as programmed
    uint64_t framesSent() const;                       // complete frames handed to the host
    bool waitForFramesSent(uint64_t n, double timeoutSeconds) const;
    void setFault(const std::string& spec);  // same syntax as --fault, applied live; throws
                                             // std::invalid_argument when malformed
    void unplug();                           // disconnect now
    int busNumber() const, deviceNumber() const;
    std::string devicePath() const;  // "/dev/bus/usb/BBB/DDD"

private:
    CameraSlot& slot;
};

class EmulatedBus {
public:
    // Throws std::runtime_error when the process is not under libumockdev-preload,
    // std::invalid_argument for a malformed fault.
    explicit EmulatedBus(const BusOptions& options);
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    size_t cameraCount() const;
    EmulatedCamera& camera(size_t index);  // index = position in libusb's device list order
    std::string rootDir() const;           // the testbed root (UMOCKDEV_DIR for children)

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// True when the process runs under libumockdev-preload, as EmulatedBus needs.
bool underPreload();

void pattern_frame(unsigned width, unsigned height, uint32_t frameIndex, bool flipH, bool flipV,
                   uint8_t* yuyvOut);

}  // namespace pseye_emu
