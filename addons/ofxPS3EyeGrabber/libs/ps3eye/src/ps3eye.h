#pragma once
// Driver for the Sony PlayStation Eye (OV534 bridge, OV772x sensor) over libusb.
//
// Typical use, all on one thread except the event pump:
//   auto& cams = ps3eye::PS3EYECam::getDevices();
//   cams[0]->init(640, 480, 60);
//   cams[0]->start();
//   // another thread: while (running && PS3EYECam::updateDevices()) {}
//   if (cams[0]->isNewFrame()) convert(cams[0]->getLastFramePointer());  // YUYV
//   cams[0]->stop();
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_location.h"
#include "control_backoff.h"

#include "usb_mgr.h"

struct libusb_device;
struct libusb_device_handle;

namespace ps3eye {

// The camera's USB ids, as its device descriptor gives them.
constexpr uint16_t kVendorId = 0x1415;   // Sony
constexpr uint16_t kProductId = 0x2000;  // PlayStation Eye

class URBDesc;
class DeviceScan;
struct RegisterPair;

class PS3EYECam {
public:
    // Called by the discovery only: takes over one libusb reference on `device`.
    explicit PS3EYECam(libusb_device* device);
    ~PS3EYECam();
    PS3EYECam(const PS3EYECam&) = delete;
    PS3EYECam& operator=(const PS3EYECam&) = delete;

    // init, start and stop each run their whole register sequence or fail:
    // at the first control transfer that fails the sequence stops right there
    // and returns false, and getLastFailure() says why. During the pause that
    // follows a time-out (see ControlBackoff) they fail at once, sending
    // nothing. A later call runs the whole sequence again from its start.

    // Opens and claims the device if needed, picks 640x480 or 320x240 and a
    // table frame rate, and programs bridge and sensor. False, with
    // getLastFailure() saying why, also when the device cannot be opened or
    // claimed or its link is too slow. A camera whose device went away
    // (unplugged) lets it go and takes the camera plugged in again at the same
    // port, so a later init() and start() bring it back under the same index;
    // until one is there, init() fails at once without touching the bus.
    bool init(uint32_t width = 640, uint32_t height = 480, uint8_t fps = 60);
    // Programs mode, rate and every control, switches the LED on and starts
    // the stream. True when streaming (at once if it already was); false
    // without a successful init, or when the camera or the video transfers
    // did not start: then isStreaming() is false.
    bool start();
    // Stops the bridge and the LED, then ends the video transfers. The
    // transfers end and isStreaming() turns false even when the camera did not
    // take the stop commands; the result says whether it did.
    bool stop();
    // Why the camera's last operation (init, start, stop, a setter or probe)
    // failed, in words a user can act on, e.g. "start: control transfer to
    // bridge register 0xE0 timed out"; empty when it succeeded.
    //
    // Threads: the operations of one camera run on one thread at a time, but
    // init and start may run on a thread of their own while another thread
    // looks at the camera. What that thread may look at meanwhile is safe to
    // read: the failure, the location, whether it is plugged in, streaming or
    // has ended, its geometry, the getters and isHeld (the controls' values
    // change only in setters, which must not overlap an operation).
    std::string getLastFailure() const;

    uint32_t getWidth() const { return frameWidth; }
    uint32_t getHeight() const { return frameHeight; }
    uint32_t getRowBytes() const { return frameStride; }
    uint8_t getFrameRate() const { return frameRate; }
    bool isStreaming() const { return streaming; }
    // Started, but every video transfer has ended (a stall, an error, the
    // device unplugged): no frame comes until stop() and a new start().
    bool hasStreamEnded() const;

    // Where it is plugged in (the device number changes when plugged in again).
    CameraLocation getLocation() const;
    // Whether its device is still there: its stream did not end with "no
    // device", and libusb still lists it.
    bool isPluggedIn() const;
    // Whether init() could open it now, found without disturbing whoever
    // holds it: a kernel driver bound to it is not detached. False with
    // getLastFailure() saying why.
    bool probe();

    // The image controls. Each setter writes its value at once, as one
    // operation; its getter returns the value the camera was last told by a
    // write that succeeded. A write that failed (a time-out, the pause after
    // one, any libusb error) changes no getter, and leaves the control not
    // held (part of it may have reached the sensor) until a write succeeds.
    enum class Control {
        Autogain,
        AutoWhiteBalance,
        Gain,
        Exposure,
        Sharpness,
        Contrast,
        Brightness,
        Hue,
        RedBalance,
        BlueBalance,
        Flip,
    };
    // Whether the camera is known to hold what the control's getter returns.
    // Besides a failed write, the sensor's own loops make it unknown: while
    // automatic gain is on (or not known to be off) the sensor runs its gain,
    // exposure and white-balance loops, which rewrite the gain, exposure and
    // hue registers; those stay unknown until written with the loops stopped.
    // init() leaves every control unknown (it resets the sensor); start()
    // writes them all.
    bool isHeld(Control control) const { return !(unheld.load() & bit(control)); }

    void setAutogain(bool on);
    void setAutoWhiteBalance(bool on);
    void setGain(uint8_t value);
    void setExposure(uint8_t value);
    void setSharpness(uint8_t value);
    void setContrast(uint8_t value);
    void setBrightness(uint8_t value);
    void setHue(uint8_t value);
    void setRedBalance(uint8_t value);
    void setBlueBalance(uint8_t value);
    void setFlip(bool horizontal, bool vertical);

    bool getAutogain() const { return autogain; }
    bool getAutoWhiteBalance() const { return autoWhiteBalance; }
    uint8_t getGain() const { return gain; }
    uint8_t getExposure() const { return exposure; }
    uint8_t getSharpness() const { return sharpness; }
    uint8_t getContrast() const { return contrast; }
    uint8_t getBrightness() const { return brightness; }
    uint8_t getHue() const { return hue; }
    uint8_t getRedBalance() const { return redBalance; }
    uint8_t getBlueBalance() const { return blueBalance; }
    bool getFlipHorizontal() const { return flipHorizontal; }
    bool getFlipVertical() const { return flipVertical; }

    // True while a frame newer than the last one taken is ready.
    bool isNewFrame() const;
    // The newest complete YUYV frame, read in place: convert it at once, the
    // ring reuses its slot after 15 further frames. Marks it as seen.
    const uint8_t* getLastFramePointer();

    // A complete YUYV frame in the ring, for a consumer on a thread of its own.
    struct Frame {
        const uint8_t* data = nullptr;  // null: no newer frame came
        uint64_t sequence = 0;          // from 1, increasing for the camera's whole life
        uint64_t reapedNs = 0;          // CLOCK_MONOTONIC when the transfer with its last packet came back
        uint64_t completedNs = 0;       // CLOCK_MONOTONIC when the frame was complete
        uint64_t captureNs = 0;         // CLOCK_MONOTONIC when its first packet arrived
        uint64_t number = 0;            // the camera's frame number since its stream started, from 1
        uint64_t lost = 0;              // frames of this stream the camera sent or skipped that never came whole
    };
    // Waits for a frame newer than `afterSequence`, at most `timeout`; returns
    // at once when `stop` is set and wakeFrameWaiters() is called. Any thread.
    Frame waitForFrame(uint64_t afterSequence, std::chrono::milliseconds timeout,
                       const std::atomic<bool>& stop) const;
    // Whether a frame's slot still holds it; check after copying it out.
    bool isFrameIntact(uint64_t sequence) const;
    void wakeFrameWaiters() const;

    // The bus is scanned once; later calls return the same list unless forced.
    // Cameras plugged in later are appended by CameraArrivals.
    static const std::vector<std::shared_ptr<PS3EYECam>>& getDevices(bool forceRefresh = false);
    // Numbers the cameras of the list by port path (then bus) instead of
    // libusb's order; the order of cameras at the same place is kept.
    static void orderDevicesByPort();
    // One pass of libusb event handling, waiting at most 100 ms for events.
    static bool updateDevices();
    // The same pass, with libusb's result: 0, or the error that ended it. A
    // failed pass loses no transfer (a later pass hands it back).
    static int handleEvents();
    static std::string describeEventError(int error);
    // Wakes a thread blocked in updateDevices(), so a pump can end promptly.
    static void interruptEventHandling();

    // The camera's stream, read-only, for diagnostics and tests.
    const URBDesc& getStream() const { return *urb; }

    static std::vector<std::shared_ptr<PS3EYECam>> devices;
    static bool devicesEnumerated;

private:
    bool openAndClaim();
    void closeDevice();
    bool chooseDevice(const DeviceScan& scan);
    bool isOpen() const;
    bool beginOperation(const char* name);
    void fail(const std::string& reason);
    void setFailure(std::string reason);
    bool runSetter(const char* name, void (PS3EYECam::*write)());
    template <typename T>
    void setControl(T& member, T value, Control control, const char* name, void (PS3EYECam::*write)());
    static constexpr uint32_t bit(Control control) { return 1u << static_cast<unsigned>(control); }
    uint32_t controlsSentBy(Control control) const;
    void settle(uint32_t controls, bool written);
    bool sensorLoopsMayRun() const;
    bool controlTransfer(uint8_t requestType, uint8_t reg);
    void ov534_reg_write(uint8_t reg, uint8_t value);
    uint8_t ov534_reg_read(uint8_t reg);
    void sccb_poll_status();
    void sccb_reg_write(uint8_t reg, uint8_t value);
    uint8_t sccb_reg_read(uint16_t reg);
    void ov534_reg_write_array(const RegisterPair* table, size_t count);
    void sccb_reg_write_array(const RegisterPair* table, size_t count);
    uint8_t ov534_set_frame_rate(uint8_t fps, bool computeOnly);
    void ov534_set_led(int on);
    void stopBridge();

    // What each setter sends for its stored value; start sends them all.
    void writeAutogain();
    void writeAutoWhiteBalance();
    void writeGain();
    void writeExposure();
    void writeSharpness();
    void writeContrast();
    void writeBrightness();
    void writeHue();
    void writeRedBalance();
    void writeBlueBalance();
    void writeFlip();

    bool autogain = false;
    uint8_t gain = 20;
    uint8_t exposure = 120;
    uint8_t sharpness = 0;
    uint8_t hue = 143;
    bool autoWhiteBalance = false;
    uint8_t brightness = 20;
    uint8_t contrast = 37;
    uint8_t blueBalance = 128;
    uint8_t redBalance = 128;
    bool flipHorizontal = false;
    bool flipVertical = false;
    std::atomic<bool> streaming{false};
    std::atomic<uint32_t> unheld{~0u};  // bits of the controls whose registers are not known

    std::shared_ptr<USBMgr> usbMgr;

    std::atomic<uint32_t> frameWidth{0};
    std::atomic<uint32_t> frameHeight{0};
    std::atomic<uint32_t> frameStride{0};
    std::atomic<uint8_t> frameRate{0};

    uint64_t lastTakenSequence = 0;

    // device, location and lastFailure are written under placeMutex, and read
    // under it by any thread but the one running the camera's operations.
    mutable std::mutex placeMutex;
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    CameraLocation location;
    std::string lastFailure;
    uint8_t* usbBuffer = nullptr;

    std::shared_ptr<URBDesc> urb;

    ControlBackoff controlBackoff;
    bool initialised = false;  // the last init ran whole
    // The operation under way stops at its first failed transfer: nothing
    // more is sent until the next operation begins.
    bool operationFailed = false;
    const char* operationName = "";
};

}  // namespace ps3eye
