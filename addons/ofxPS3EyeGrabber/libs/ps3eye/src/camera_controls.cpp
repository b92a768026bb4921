// Image controls: each setter writes the sensor at once as one operation (see
// register_access.cpp) and keeps the value once it went through. Nothing is
// cached: the same value written twice goes to the bus twice.
#include <utility>

#include "ps3eye.h"

namespace ps3eye {

namespace {
constexpr uint8_t kSensorGain = 0x00;
constexpr uint8_t kSensorHue = 0x01;
constexpr uint8_t kSensorExposureHigh = 0x08;
constexpr uint8_t kSensorFlip = 0x0c;
constexpr uint8_t kSensorExposureLow = 0x10;
constexpr uint8_t kSensorAutoControl = 0x13;
constexpr uint8_t kSensorBlueBalance = 0x42;
constexpr uint8_t kSensorRedBalance = 0x43;
constexpr uint8_t kSensorWhiteBalance = 0x63;
constexpr uint8_t kSensorAutoExposure = 0x64;
constexpr uint8_t kSensorSharpness = 0x91;
constexpr uint8_t kSensorSharpnessAuto = 0x8e;
constexpr uint8_t kSensorBrightness = 0x9b;
constexpr uint8_t kSensorContrast = 0x9c;

constexpr uint8_t kFlipHorizontalOff = 0x40;
constexpr uint8_t kFlipVerticalOff = 0x80;
}  // namespace

void PS3EYECam::writeAutogain() {
    if (autogain) {
        sccb_reg_write(kSensorAutoControl, 0xf7);
        sccb_reg_write(kSensorAutoExposure, sccb_reg_read(kSensorAutoExposure) | 0x03);
    } else {
        sccb_reg_write(kSensorAutoControl, 0xf0);
        sccb_reg_write(kSensorAutoExposure, sccb_reg_read(kSensorAutoExposure) & 0xfc);
        writeGain();
        writeExposure();
    }
}

void PS3EYECam::writeAutoWhiteBalance() { sccb_reg_write(kSensorWhiteBalance, autoWhiteBalance ? 0xe0 : 0xaa); }

void PS3EYECam::writeGain() {
    // Bits 4 and 5 of the gain select a range; the sensor wants it as a prefix.
    static const uint8_t rangePrefix[4] = {0x00, 0x30, 0x70, 0xf0};
    sccb_reg_write(kSensorGain, (gain & 0x0f) | rangePrefix[(gain >> 4) & 3]);
}

void PS3EYECam::writeExposure() {
    sccb_reg_write(kSensorExposureHigh, exposure >> 7);
    sccb_reg_write(kSensorExposureLow, static_cast<uint8_t>(exposure << 1));
}

void PS3EYECam::writeSharpness() {
    sccb_reg_write(kSensorSharpness, sharpness);
    sccb_reg_write(kSensorSharpnessAuto, sharpness);
}

void PS3EYECam::writeContrast() { sccb_reg_write(kSensorContrast, contrast); }

void PS3EYECam::writeBrightness() { sccb_reg_write(kSensorBrightness, brightness); }

void PS3EYECam::writeHue() { sccb_reg_write(kSensorHue, hue); }

void PS3EYECam::writeRedBalance() { sccb_reg_write(kSensorRedBalance, redBalance); }

void PS3EYECam::writeBlueBalance() { sccb_reg_write(kSensorBlueBalance, blueBalance); }

// In this camera the sensor's mirror and flip bits are set for an upright
// picture, so a flip clears its bit; bits 0 to 5 are kept as read.
void PS3EYECam::writeFlip() {
    uint8_t value = sccb_reg_read(kSensorFlip) & 0x3f;
    if (!flipHorizontal) value |= kFlipHorizontalOff;
    if (!flipVertical) value |= kFlipVerticalOff;
    sccb_reg_write(kSensorFlip, value);
}

// Automatic gain on sets the sensor's gain, exposure and white-balance loop
// bits together (0x13 <- 0xF7); off clears all three.
bool PS3EYECam::sensorLoopsMayRun() const { return autogain || !isHeld(Control::Autogain); }

// The controls a control's write sends: switching automatic gain off sends
// the manual gain and exposure after it, with the loops stopped.
uint32_t PS3EYECam::controlsSentBy(Control control) const {
    if (control == Control::Autogain && !autogain) return bit(control) | bit(Control::Gain) | bit(Control::Exposure);
    return bit(control);
}

// Records what a write did to the controls it sent, then what the sensor's
// loops may do to theirs: a register a loop may have moved since it was
// written is not known, even once the loop is stopped.
void PS3EYECam::settle(uint32_t controls, bool written) {
    if (written) unheld &= ~controls;
    else unheld |= controls;
    if (sensorLoopsMayRun()) unheld |= bit(Control::Gain) | bit(Control::Exposure) | bit(Control::Hue);
}

// The write sends the member, which keeps the new value only once the camera took it.
template <typename T>
void PS3EYECam::setControl(T& member, T value, Control control, const char* name, void (PS3EYECam::*write)()) {
    const T held = std::exchange(member, value);
    const uint32_t sent = controlsSentBy(control);
    const bool written = runSetter(name, write);
    if (!written) member = held;
    settle(sent, written);
}

void PS3EYECam::setAutogain(bool on) { setControl(autogain, on, Control::Autogain, "setAutogain", &PS3EYECam::writeAutogain); }

void PS3EYECam::setAutoWhiteBalance(bool on) {
    setControl(autoWhiteBalance, on, Control::AutoWhiteBalance, "setAutoWhiteBalance", &PS3EYECam::writeAutoWhiteBalance);
}

void PS3EYECam::setGain(uint8_t value) { setControl(gain, value, Control::Gain, "setGain", &PS3EYECam::writeGain); }

void PS3EYECam::setExposure(uint8_t value) { setControl(exposure, value, Control::Exposure, "setExposure", &PS3EYECam::writeExposure); }

void PS3EYECam::setSharpness(uint8_t value) {
    setControl(sharpness, value, Control::Sharpness, "setSharpness", &PS3EYECam::writeSharpness);
}

void PS3EYECam::setContrast(uint8_t value) { setControl(contrast, value, Control::Contrast, "setContrast", &PS3EYECam::writeContrast); }

void PS3EYECam::setBrightness(uint8_t value) {
    setControl(brightness, value, Control::Brightness, "setBrightness", &PS3EYECam::writeBrightness);
}

void PS3EYECam::setHue(uint8_t value) { setControl(hue, value, Control::Hue, "setHue", &PS3EYECam::writeHue); }

void PS3EYECam::setRedBalance(uint8_t value) {
    setControl(redBalance, value, Control::RedBalance, "setRedBalance", &PS3EYECam::writeRedBalance);
}

void PS3EYECam::setBlueBalance(uint8_t value) {
    setControl(blueBalance, value, Control::BlueBalance, "setBlueBalance", &PS3EYECam::writeBlueBalance);
}

void PS3EYECam::setFlip(bool horizontal, bool vertical) {
    const bool heldHorizontal = std::exchange(flipHorizontal, horizontal);
    const bool heldVertical = std::exchange(flipVertical, vertical);
    const bool written = runSetter("setFlip", &PS3EYECam::writeFlip);
    if (!written) {
        flipHorizontal = heldHorizontal;
        flipVertical = heldVertical;
    }
    settle(bit(Control::Flip), written);
}

}  // namespace ps3eye
