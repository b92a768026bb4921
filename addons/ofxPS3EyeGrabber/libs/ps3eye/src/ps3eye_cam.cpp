// A camera's life: open and program, start and stop the stream, and close.
#include <libusb.h>

#include <chrono>
#include <thread>

#include "ps3eye.h"
#include "register_tables.h"
#include "urb_desc.h"

namespace ps3eye {

namespace {
constexpr uint8_t kBridgeReset = 0xe7;
constexpr uint8_t kBridgeStream = 0xe0;
constexpr uint8_t kBridgeSensorAddress = 0xf1;
constexpr uint8_t kBridgeFrameRate = 0xe5;
constexpr uint8_t kBridgeLedEnable = 0x21;
constexpr uint8_t kBridgeLedState = 0x23;
// Written to kBridgeStream by start once everything else is programmed. kStreamOff goes to the
// same register through stopBridge.
constexpr uint8_t kStreamOn = 0x00;
constexpr uint8_t kStreamOff = 0x09;

constexpr uint8_t kSensorCommon = 0x12;
constexpr uint8_t kSensorClock = 0x11;
constexpr uint8_t kSensorPll = 0x0d;
constexpr uint8_t kSensorIdHigh = 0x0a;
constexpr uint8_t kSensorIdLow = 0x0b;
constexpr uint8_t kSensorAddress = 0x42;
constexpr uint8_t kSensorSoftReset = 0x80;
// Register transfers move a single byte, through the first byte of this buffer.
constexpr size_t kControlBufferSize = 64;
}  // namespace

// Takes no libusb reference of its own: the one handed in with dev is given back by the
// destructor. Nothing is opened or sent until init.
PS3EYECam::PS3EYECam(libusb_device* dev)
    : usbMgr(USBMgr::instance()), device(dev), location(CameraLocation::of(dev)), urb(std::make_shared<URBDesc>()) {}

PS3EYECam::~PS3EYECam() {
    stop();
    // The device stays open until libusb has called back every transfer of
    // the stream (a transfer of a closed device would never be called back).
    if (urb) urb->close_transfers();
    if (handle) {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    if (device) libusb_unref_device(device);
    handle = nullptr;
    device = nullptr;
    delete[] usbBuffer;
    usbBuffer = nullptr;
    // The stream's ring and transfers go before this camera's hold on the USB manager, whose
    // context they were used with.
    urb.reset();
    usbMgr.reset();
}

bool PS3EYECam::init(uint32_t width, uint32_t height, uint8_t fps) {
    // Cleared first, so an init that breaks off halfway makes start refuse instead of streaming
    // from a half-programmed sensor.
    initialised = false;
    // Name and failure are set by hand because beginOperation refuses a camera without an open
    // handle and buffer, which the next steps provide.
    operationName = "init";
    setFailure({});
    if (!openAndClaim()) return false;
    if (!usbBuffer) usbBuffer = new uint8_t[kControlBufferSize]();

    // The small mode needs both sides to fit: 320x241 gets 640x480. A request of 0x0 also gets
    // 640x480, while 0x240 gets 320x240.
    if (width <= 320 && height <= 240 && (width != 0 || height != 0)) {
        frameWidth = 320;
        frameHeight = 240;
    } else {
        frameWidth = 640;
        frameHeight = 480;
    }
    // YUYV takes two bytes per pixel, so 640 pixels make rows of 1280 bytes.
    frameStride = frameWidth * 2;
    // Needs frameWidth set, since that picks the rate table. Only stores the rate; start sends it.
    frameRate = ov534_set_frame_rate(fps, true);

    if (!beginOperation("init")) return false;
    unheld = ~0u;  // the sensor is reset
    ov534_reg_write(kBridgeReset, 0x3a);
    ov534_reg_write(kBridgeStream, 0x08);
    // Later writes would skip themselves after a failure; this check saves the pointless sleep.
    if (operationFailed) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ov534_reg_write(kBridgeSensorAddress, kSensorAddress);

    sccb_reg_write(kSensorCommon, kSensorSoftReset);
    if (operationFailed) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Probe the sensor id as the bring-up sequence does; the values are unused.
    sccb_reg_read(kSensorIdHigh);
    sccb_reg_read(kSensorIdHigh);
    sccb_reg_read(kSensorIdLow);
    sccb_reg_read(kSensorIdLow);

    ov534_reg_write_array(ov534_reg_initdata, table_size(ov534_reg_initdata));
    ov534_set_led(1);
    sccb_reg_write_array(ov772x_reg_initdata, table_size(ov772x_reg_initdata));
    stopBridge();
    // operationFailed stays set from the first failed transfer on, so this one test covers the
    // whole sequence.
    initialised = !operationFailed;
    return initialised;
}

bool PS3EYECam::start() {
    // streaming stays true when the transfers have ended by themselves, so restarting an ended
    // stream takes a stop() first.
    if (streaming) return true;
    if (!beginOperation("start")) return false;
    if (!initialised) {
        fail("the camera is not initialised (init has not succeeded)");
        return false;
    }
    if (frameWidth == 320) {
        ov534_reg_write_array(bridge_start_qvga, table_size(bridge_start_qvga));
        sccb_reg_write_array(sensor_start_qvga, table_size(sensor_start_qvga));
    } else {
        ov534_reg_write_array(bridge_start_vga, table_size(bridge_start_vga));
        sccb_reg_write_array(sensor_start_vga, table_size(sensor_start_vga));
    }
    // frameRate already holds a table entry's rate, so the search lands on that same entry again.
    ov534_set_frame_rate(frameRate, false);

    // Every control, in this order, as its setter writes it.
    static constexpr struct {
        Control control;
        void (PS3EYECam::*write)();
    } kControls[] = {{Control::Autogain, &PS3EYECam::writeAutogain},
                     {Control::AutoWhiteBalance, &PS3EYECam::writeAutoWhiteBalance},
                     {Control::Gain, &PS3EYECam::writeGain},
                     {Control::Hue, &PS3EYECam::writeHue},
                     {Control::Exposure, &PS3EYECam::writeExposure},
                     {Control::Brightness, &PS3EYECam::writeBrightness},
                     {Control::Contrast, &PS3EYECam::writeContrast},
                     {Control::Sharpness, &PS3EYECam::writeSharpness},
                     {Control::RedBalance, &PS3EYECam::writeRedBalance},
                     {Control::BlueBalance, &PS3EYECam::writeBlueBalance},
                     {Control::Flip, &PS3EYECam::writeFlip}};
    // Autogain comes before gain, hue and exposure because the sensor's loops, if still running,
    // would rewrite those registers.
    for (const auto& c : kControls) {
        (this->*c.write)();
        // Runs before the return below, so a control whose write broke off is recorded as not
        // held.
        settle(controlsSentBy(c.control), !operationFailed);
        if (operationFailed) return false;
    }

    ov534_set_led(1);
    ov534_reg_write(kBridgeStream, kStreamOn);
    if (operationFailed) return false;
    // Whole nanoseconds per frame: 60 fps gives 16666666. The test keeps a zero rate from dividing
    // by zero.
    const uint64_t framePeriodNs = frameRate > 0 ? 1000000000ull / frameRate : 0;
    if (!urb->start_transfers(handle, frameHeight * frameStride, framePeriodNs)) {
        // The transfer that did start is ended, and the camera told to stop
        // sending into nothing; a later start begins from scratch.
        urb->close_transfers();
        // Must come before fail(), which sets operationFailed and would turn these writes into
        // no-ops.
        stopBridge();
        fail("the video transfers could not be submitted");
        return false;
    }
    streaming = true;
    return true;
}

bool PS3EYECam::stop() {
    if (!streaming) return true;
    if (beginOperation("stop")) stopBridge();
    // A refusal by beginOperation sets operationFailed too, so this covers both a stop that was
    // never sent and one that broke off.
    const bool told = !operationFailed;
    urb->close_transfers();
    streaming = false;
    return told;
}

void PS3EYECam::stopBridge() {
    ov534_reg_write(kBridgeStream, kStreamOff);
    ov534_set_led(0);
}

// Returns the rate chosen, which may differ from the request: one above the fastest entry gets the
// fastest.
uint8_t PS3EYECam::ov534_set_frame_rate(uint8_t fps, bool computeOnly) {
    const FrameRateEntry* table = rate_1;
    size_t count = table_size(rate_1);
    if (frameWidth == 640) {
        table = rate_0;
        count = table_size(rate_0);
    }
    // The slowest entry is the fallback for any request below it.
    const FrameRateEntry* entry = &table[count - 1];
    for (size_t i = 0; i < count; ++i) {
        if (table[i].fps <= fps) {
            entry = &table[i];
            break;
        }
    }
    if (!computeOnly) {
        sccb_reg_write(kSensorClock, entry->sensor11);
        sccb_reg_write(kSensorPll, entry->sensor0d);
        ov534_reg_write(kBridgeFrameRate, entry->bridgeE5);
    }
    return entry->fps;
}

// The LED is bit 7 of bridge registers 0x21 and 0x23; switching it off
// clears the bit in both.
void PS3EYECam::ov534_set_led(int on) {
    // Set even when switching off, so the state bit is changed while the enable bit is on; the
    // last line then clears it.
    ov534_reg_write(kBridgeLedEnable, ov534_reg_read(kBridgeLedEnable) | 0x80);
    const uint8_t state = ov534_reg_read(kBridgeLedState);
    // Only bit 7 changes: a state of 0x05 becomes 0x85 for on, and 0x85 becomes 0x05 for off.
    ov534_reg_write(kBridgeLedState, on ? (state | 0x80) : (state & 0x7f));
    if (!on) ov534_reg_write(kBridgeLedEnable, ov534_reg_read(kBridgeLedEnable) & 0x7f);
}

// The count is also 0 before a start, hence the test of streaming. One failed transfer cancels the
// other, so the count drains without a stop.
bool PS3EYECam::hasStreamEnded() const { return streaming && urb->activeTransfers.load() == 0; }

// Sequences keep rising across streams, so lastTakenSequence needs no reset at start.
bool PS3EYECam::isNewFrame() const { return urb->ready_frame().sequence > lastTakenSequence; }

const uint8_t* PS3EYECam::getLastFramePointer() {
    // Slot and sequence come from one snapshot; asking twice could mix two frames if one completes
    // in between.
    const URBDesc::ReadyFrame frame = urb->ready_frame();
    lastTakenSequence = frame.sequence;
    return urb->slot(frame.slot);
}

// Leaves lastTakenSequence alone: each waiter keeps its own position, independent of isNewFrame.
// Passing 0 accepts the first frame, as sequences begin at 1.
PS3EYECam::Frame PS3EYECam::waitForFrame(uint64_t afterSequence, std::chrono::milliseconds timeout,
                                         const std::atomic<bool>& stop) const {
    const URBDesc::ReadyFrame ready = urb->wait_for_frame(afterSequence, timeout, stop);
    Frame frame;
    // After a time-out or a stop the default Frame goes back, with null data and sequence 0.
    if (ready.sequence <= afterSequence) return frame;
    frame.data = urb->slot(ready.slot);
    frame.sequence = ready.sequence;
    frame.reapedNs = ready.reapedNs;
    frame.completedNs = ready.completedNs;
    frame.captureNs = ready.captureNs;
    frame.number = ready.number;
    frame.lost = ready.lost;
    return frame;
}

// Asks by sequence because a reused slot keeps its address while its contents change.
bool PS3EYECam::isFrameIntact(uint64_t sequence) const { return urb->frame_intact(sequence); }

void PS3EYECam::wakeFrameWaiters() const { urb->wake_frame_waiters(); }

}  // namespace ps3eye
