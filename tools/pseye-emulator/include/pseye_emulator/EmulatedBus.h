#pragma once
// Emulated PlayStation Eye cameras, served to the real libusb through umockdev.
//
// Where the devices live. All EmulatedBus objects of a process share one
// umockdev testbed, made before main() when the process runs under
// libumockdev-preload (umockdev-wrapper; EMULATED tests do), so that every
// libusb context of the process, made before or after a bus, looks at it. An
// EmulatedBus adds its devices to bus 001 (002 once 001 is full) with
// consecutive device numbers that are never reused in the process, announces
// them with an "add" uevent and, when destroyed, unplugs them ("remove"
// uevent) and waits until libusb no longer lists them.
//
// Ports. Each device sits at a port path: "2.3" is port 3 of the hub on port 2
// of the root hub, sysfs device "1-2.3" with attributes busnum, devnum,
// devpath ("2.3") and speed. libusb reads the port numbers from the sysfs
// name and its parents (libusb_get_port_numbers gives {2, 3}), so the hubs
// between the root hub and a camera are emulated as devices too (vendor
// 0x05E3, product 0x0610), added with the first camera behind them and removed
// with the bus. BusOptions::ports gives the cameras' ports; a camera without
// one, and every other device, takes the lowest free port of the root hub
// ("1", "2", ...). BusOptions::speeds gives the sysfs speed in Mbit/s of the
// camera at the same position ("480" high speed, the default; "12" full
// speed: a USB 1.1 port). Cameras are added in the order of their sysfs names,
// the order in which a fresh libusb context scans them, and libusb lists
// devices newest first: a context made before the bus and one made after it
// both list {"1.4", "2.3"} as 2.3, then 1.4, so camera(0) is at 2.3 and libusb's
// order is not the order of the ports.
//
// Re-plugging. EmulatedCamera::replug() unplugs the camera if it is still
// plugged in, waits until libusb no longer lists it, then plugs a new device
// into the same port: a new device number, an "add" uevent, every register at
// its power-on value, frame counts and the control log started afresh, no
// fault but the one replug() is given. The EmulatedCamera object (and its index) stays the same. Call
// unplug, replug and setFault from one thread. A context kept across
// tests thus sees each test's cameras arrive and leave and never confuses an
// old camera with a new one; what a driver caches in its own camera list is
// its own business (rescan after starting a bus). A client that still holds an
// old device open gets ENODEV from then on.
//
// Device model, as the host sees it:
// - Vendor 0x1415, product 0x2000, configuration 1: interface 0 with the bulk
//   IN video endpoint 0x81 (max packet 512), then interfaces 1 and 2 (audio
//   control, audio streaming with an alternate setting holding an isochronous
//   endpoint 0x82), so code that walks interfaces meets more than one.
// - Bridge: 256 registers behind vendor requests bmRequestType 0x40 (write) /
//   0xC0 (read), bRequest 0x01, wValue 0, wIndex = register, wLength 1. Any
//   other request on endpoint 0 stalls (URB status -EPIPE, LIBUSB_ERROR_PIPE).
// - SCCB master on bridge 0xF1..0xF6: 0xF5 <- 0x37 writes sensor[F2] = F3,
//   0x33 latches F2 as the read address, 0xF9 copies sensor[latched] into F4.
//   0xF6 (status) reads 0x00 unless the "sccb-busy" fault is set (then 0x01).
//   Sensor: product id 0x0A/0x0B = 0x77/0x21 (read-only); 0x12 <- 0x80
//   restores every sensor default (0x0C = 0xC0, 0x11 = 0x04, 0x0D = 0x81).
// - Streaming while bridge 0xE0 holds 0x00 (reset value 0x09: stopped). Frame
//   size from bridge 0xC0 (width/8): 320x240 when it holds 0x28, otherwise
//   640x480; read at each frame start. Frame rate, fixed at stream start, from
//   sensor 0x11, sensor 0x0D and bridge 0xE5 looked up in the driver's rate
//   tables (640x480: rate_0, 320x240: rate_1); other combinations run at 30.
//   Paced: frame k of a stream starts k/fps seconds after the stream start
//   (late frames are sent at once); unpaced: as fast as the host reads.
// - Video: each bulk IN transfer is filled with whole 2048-byte packets, each
//   a 12-byte header [length 12, flags, PTS u32 little-endian, 6 bytes source
//   clock] then up to 2036 payload bytes. flags: 0x01 frame id (k & 1),
//   0x02 end of frame, 0x04 PTS present, 0x40 error. PTS = k + 1. The last
//   packet of a frame is short (12 + 1564 bytes at 640x480, 12 + 900 at
//   320x240) and ends the transfer; the next frame begins in the next one.
//   Bulk transfers wait (the bridge NAKs) while the bridge is not streaming.
//
// Frame numbers k count from 0 at each stream start (0xE0 <- 0x00); frame k
// shows pattern_frame(width, height, k, flipH, flipV) with the flips read from
// sensor 0x0C at the frame's start: bit 6 CLEAR = mirrored (flipH), bit 7
// CLEAR = turned upside down (flipV); set bits mean "not flipped".
//
// Test pattern, for pixel (x, y) of frame k before flipping (all & 0xFF):
//   Y = x + 2*y + 3*k
//   U = (x/2)*4 + y + 5*k          (one U and one V per pixel pair, x/2 = pair)
//   V = 255 - 2*y + x/2 + 7*k
// With flipH the pixel at x shows source column width-1-x (pairs mirrored,
// their chroma with them); with flipV row y shows source row height-1-y.
//
// Sensor loops: as frame k begins, the sensor's automatic loops that are on
// rewrite their registers (a scene whose light changes every frame), whatever
// the host wrote there:
//   gain (sensor 0x13 bit 2 set):      0x00 <- 0x10 | (k & 0x0F)
//   exposure (0x13 bit 0 set):         0x08, 0x10 <- high and low byte of (2k + 1) & 0x1FF
//   white balance (0x13 bit 1 and 0x63 bit 6 set):
//                                      0x01 (blue) <- 0xC0 | (k & 0x3F),
//                                      0x02 (red)  <- 0xC0 | ((k + 32) & 0x3F)
// The driver never writes those gains (range bits 0x10) or an odd exposure.
// The loops stop when their bits are cleared; the registers keep the last
// values until written. They run only while frames are sent.
//
// Faults: "NAME[:ARGS][@CAMERA]", CAMERA = index in libusb's order, default
// every camera; K = frame number in the stream, P = packet in the frame (0-based).
//   error-bit:K[,P]      packet P (default 0) of frame K has flag 0x40
//   bad-header:K[,P]     packet P (default 0) of frame K has header length 11
//   short-frame:K        frame K lacks its last full packet (2036 bytes short)
//   long-frame:K         frame K has one extra full packet (2036 bytes long)
//   skip-frame:K[,N]     frame K is never sent: its period passes with nothing on the
//                        bus and frame K + 1 follows at its own time, (K + 1) / F;
//                        with N, frames K to K + N - 1 (N periods dark)
//   mid-frame-start      the next stream begins at the middle packet of frame 0
//   bulk-stall[:K]       the endpoint halts before frame K (default 0): bulk
//                        transfers end with -EPIPE until the host clears the halt
//   disconnect[:K[,MS]]  unplug once K frames of the stream are complete (default 0); with
//                        MS, the removal is announced MS milliseconds after the transfers
//                        fail (as Linux does: libusb lists the device until then)
//   control-timeout[:N[,S]]  control transfers are not answered (the host's timeout
//                        ends them): with N, S more requests (default 0) are answered,
//                        then the next N time out and the camera answers again; no N:
//                        none is ever answered. Every control request counts.
//   control-timeout-at:K[,N[,S]]  once K frames of the stream are complete (at once
//                        when more are), S more requests (default 0) are answered, then
//                        the next N (default 1) time out; fires once
//   sccb-busy[:N]        SCCB status reads 0x01 N times after each operation (no N: always)
//   reap-error:N         the next N reaps that would hand back a cancelled video transfer
//                        fail with EIO (libusb's event handling then returns
//                        LIBUSB_ERROR_IO); the transfer is handed back by a later reap
//   stream-reap-error:N  likewise for the next N reaps that would hand back a video transfer
//                        that completed with data (a failed reap while streaming)
//   pace:FPS             while streaming paced, frames start at FPS frames a second (counted
//                        from when the fault is set) instead of the programmed rate; pace:0
//                        sends no frame at all while the stream stays on (a stalled sensor)
//   phase:M              the camera's frames start M thousandths of a period into every
//                        period of the machine's CLOCK_MONOTONIC (counted from its zero), as
//                        a free-running sensor started at that moment would: cameras at one
//                        rate keep their phases apart whenever each started, in this
//                        process or another (M from 0 to 999); set while streaming, the
//                        next frame waits for the next such instant
//   claim-busy           claiming an interface fails with EBUSY (LIBUSB_ERROR_BUSY)
//   claim-slow:MS        claiming an interface is granted MS milliseconds after it is asked
//                        (as while the kernel's own driver still probes a camera just
//                        plugged in and holds the device); the host thread waits meanwhile
//   open-fail            opening the device node fails (it becomes a directory: EISDIR,
//                        LIBUSB_ERROR_IO)
//   open-denied          opening the device node for writing is refused (EACCES,
//                        LIBUSB_ERROR_ACCESS), even for root: the node becomes a link
//                        to a read-only sysfs file
//   none                 clears every fault of the camera
// Frame faults name frames of every later stream until cleared; mid-frame-start,
// bulk-stall and disconnect fire once.
//
// Unplugging (unplug(), the disconnect fault, the bus's end): pending and later
// transfers end with -ENODEV (LIBUSB_TRANSFER_NO_DEVICE), later ioctls fail with
// ENODEV, then the "remove" uevent is sent and the device leaves the testbed: at
// once, or after the removal delay given (unplug(delay), disconnect:K,MS, the
// control FIFO's "unplug I MS"), during which libusb still lists the device.
//
// Log line format (--log FILE / BusOptions::logPath, flushed per line; all
// numbers hexadecimal except len):
//   "cam<I> ctrl <bmRequestType:2> <bRequest:2> <wValue:4> <wIndex:4> <len> <data:2>[ STALL| TIMEOUT]"
//       data: the byte written, or the byte returned by a read
//   "cam<I> sccb write <reg:2> <value:2>"   after the 0xF5 write that caused it
//   "cam<I> sccb read <reg:2> <value:2>"
//   "cam<I> stream on <W>x<H> <fps>" / "cam<I> stream off" / "cam<I> unplugged"
//   "cam<I> endpoint halted"   as the bulk-stall fault halts the video endpoint
//   "cam<I> plugged in at <bus>-<port> as device <devnum>"  (decimal) after a replug or plug
//   "cam<I> frame <k> sent <ns>"   (decimal) as frame k's last packet completes its
//       transfer; ns = CLOCK_MONOTONIC nanoseconds, the clock of frame-server time stamps
// e.g. "cam0 ctrl 40 01 0000 00f5 1 37" then "cam0 sccb write 12 80".

#include <chrono>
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
    std::vector<std::string> ports;   // port path of each camera in the order made, e.g. "2.3"
    std::vector<std::string> speeds;  // sysfs speed of each camera in the order made, e.g. "12"
};

struct CameraSlot;
struct FaultSpec;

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
    // Control requests the control-timeout faults left unanswered that the
    // host has not yet given up on: a host thread is waiting in each.
    size_t unansweredControls() const;
    // Requests to claim an interface the device plugged in now was sent,
    // granted or not (claim-busy refuses them).
    uint64_t claimRequests() const;
    void setFault(const std::string& faultText);  // same syntax as --fault, applied live; throws
                                             // std::invalid_argument when malformed
    // Disconnects now: transfers fail at once; the removal is announced (and
    // libusb stops listing the device) `removalDelay` later, as on Linux.
    void unplug(std::chrono::milliseconds removalDelay = std::chrono::milliseconds(0));
    bool unplugged() const;
    // Plugs in again at the same port, as a new device (see above), showing the
    // fault given (same syntax as --fault, "" for none) from its first request.
    void replug(const std::string& faultText = "");
    int busNumber() const, deviceNumber() const;  // of the device plugged in now
    std::string devicePath() const;  // "/dev/bus/usb/BBB/DDD"
    std::string portPath() const;    // "2.3"
    std::string speed() const;       // "480"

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

    // Plugs a new camera in at `port` (a port path such as "3" or "2.1") of
    // the current bus while the host runs, as Linux sees it: the hubs on the
    // way first, then the camera, announced by its "add" uevent once it
    // answers, with the fault given ("" for none) from its first request and
    // the sysfs speed given ("" for "480"). It takes the next index
    // (cameraCount() before the call): cameras plugged in later are indexed in
    // the order plugged, after those the bus was built with. Logged as
    // "cam<I> plugged in at <bus>-<port> as device <devnum>". Throws
    // std::invalid_argument for a malformed port or fault, or a port in use.
    // Call it from the thread that calls unplug, replug and setFault.
    EmulatedCamera& plug(const std::string& port, const std::string& faultText = "",
                         const std::string& speed = "");
    // Plugs a device that is not a camera in at `port` (bad input for a host
    // that waits for cameras); it stays until the bus ends.
    void plugOther(const std::string& port, uint16_t vendor, uint16_t product);

    size_t cameraCount() const;
    EmulatedCamera& camera(size_t index);  // index = position in libusb's device list order
    std::string rootDir() const;           // the testbed root (UMOCKDEV_DIR for children)

    struct Impl;

private:
    void build(const BusOptions& options, const std::vector<FaultSpec>& faults);
    void teardown();

    std::unique_ptr<Impl> impl;
};

// True when the process runs under libumockdev-preload, as EmulatedBus needs.
bool underPreload();

void pattern_frame(unsigned width, unsigned height, uint32_t frameIndex, bool flipH, bool flipV,
                   uint8_t* yuyvOut);

}  // namespace pseye_emu
