// Image controls: each setter stores its value, then writes the sensor at once
// as one operation (see register_access.cpp). Nothing is cached: the same
// value written twice goes to the bus twice.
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

template <typename T>
void PS3EYECam::setControl(T& member, T value, const char* name, void (PS3EYECam::*write)()) {
    member = value;
    runSetter(name, write);
}

void PS3EYECam::setAutogain(bool on) { setControl(autogain, on, "setAutogain", &PS3EYECam::writeAutogain); }

void PS3EYECam::setAutoWhiteBalance(bool on) {
    setControl(autoWhiteBalance, on, "setAutoWhiteBalance", &PS3EYECam::writeAutoWhiteBalance);
}

void PS3EYECam::setGain(uint8_t value) { setControl(gain, value, "setGain", &PS3EYECam::writeGain); }

void PS3EYECam::setExposure(uint8_t value) { setControl(exposure, value, "setExposure", &PS3EYECam::writeExposure); }

void PS3EYECam::setSharpness(uint8_t value) {
    setControl(sharpness, value, "setSharpness", &PS3EYECam::writeSharpness);
}

void PS3EYECam::setContrast(uint8_t value) { setControl(contrast, value, "setContrast", &PS3EYECam::writeContrast); }

void PS3EYECam::setBrightness(uint8_t value) {
    setControl(brightness, value, "setBrightness", &PS3EYECam::writeBrightness);
}

void PS3EYECam::setHue(uint8_t value) { setControl(hue, value, "setHue", &PS3EYECam::writeHue); }

void PS3EYECam::setRedBalance(uint8_t value) {
    setControl(redBalance, value, "setRedBalance", &PS3EYECam::writeRedBalance);
}

void PS3EYECam::setBlueBalance(uint8_t value) {
    setControl(blueBalance, value, "setBlueBalance", &PS3EYECam::writeBlueBalance);
}

void PS3EYECam::setFlip(bool horizontal, bool vertical) {
    flipHorizontal = horizontal;
    flipVertical = vertical;
    runSetter("setFlip", &PS3EYECam::writeFlip);
}

}  // namespace ps3eye
