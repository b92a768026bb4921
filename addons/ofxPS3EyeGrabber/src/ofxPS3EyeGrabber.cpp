#include "ofxPS3EyeGrabber.h"

#include <algorithm>

#include "YuyvConversion.h"
#include "ofLog.h"

namespace {
const char* const kInitModule = "ofxPS3EyeGrabber::initGrabber";
}

ofxPS3EyeGrabber::ofxPS3EyeGrabber() {
    ofAddListener(ofEvents().exit, this, &ofxPS3EyeGrabber::exit, OF_EVENT_ORDER_AFTER_APP);
}

ofxPS3EyeGrabber::~ofxPS3EyeGrabber() {
    ofRemoveListener(ofEvents().exit, this, &ofxPS3EyeGrabber::exit, OF_EVENT_ORDER_AFTER_APP);
    stopPumpAndJoin();
}

void ofxPS3EyeGrabber::stopPumpAndJoin() {
    // An attempt under way ends within one control time-out; a camera it
    // brought up is held, so it is stopped below like any other.
    if (settingUp.valid()) settingUp.wait();
    finishSetUp();
    stopThread();
    // Without a camera no thread was ever started, and the driver is not touched.
    if (!cam) return;
    cam->stop();
    // A camera already stopped (by exit) produces no more events, so the pump
    // could sit in libusb's wait; waking it bounds the join to one pass.
    ps3eye::PS3EYECam::interruptEventHandling();
    waitForThread(false);
    stopFrameThread();
}

std::vector<ofVideoDevice> ofxPS3EyeGrabber::listDevices() const {
    std::vector<ofVideoDevice> result;
    const auto& devices = ps3eye::PS3EYECam::getDevices(false);
    for (size_t i = 0; i < devices.size(); ++i) {
        ofVideoDevice device;
        device.id = static_cast<int>(i);
        device.deviceName = "PS3-Eye";
        device.hardwareName = "None";
        device.bAvailable = !devices[i]->isStreaming();
        result.push_back(device);
    }
    return result;
}

void ofxPS3EyeGrabber::setDeviceID(int id) { deviceID = id; }

void ofxPS3EyeGrabber::setDesiredFrameRate(int framerate) { desiredFrameRate = framerate; }

bool ofxPS3EyeGrabber::setup(int w, int h) {
    if (!pickCandidate(w, h)) return false;
    scheduleBringUp(std::chrono::steady_clock::now());
    if (!setUpCamera(*candidate, requestedWidth, requestedHeight, desiredFrameRate, false)) return false;
    adopt();
    return true;
}

bool ofxPS3EyeGrabber::setupBesideLoop(int w, int h) {
    if (!pickCandidate(w, h)) return false;
    scheduleBringUp(std::chrono::steady_clock::now());
    startSetUp(candidate, false);
    return true;
}

bool ofxPS3EyeGrabber::pickCandidate(int w, int h) {
    if (cam) {
        ofLogWarning(kInitModule) << "Camera is already initialized.";
        return false;
    }
    const auto& devices = ps3eye::PS3EYECam::getDevices(false);
    if (deviceID < 0 || deviceID >= static_cast<int>(devices.size())) {
        ofLogWarning(kInitModule) << "Device id is out of range: " << deviceID;
        return false;
    }
    requestedWidth = w;
    requestedHeight = h;
    candidate = devices[deviceID];
    return true;
}

// A pass that fails (a poll interrupted by a signal, a reap that went wrong)
// loses no transfer, so the pump goes on after a breath. Only passes that
// keep failing end it, and then update() says so and sets the camera up again.
void ofxPS3EyeGrabber::threadedFunction() {
    int failedInARow = 0;
    while (isThreadRunning()) {
        const int result = ps3eye::PS3EYECam::handleEvents();
        if (result == 0) {
            failedInARow = 0;
            continue;
        }
        if (++failedInARow >= kFailedPassesToEnd) {
            pumpEndedWith.store(result);
            return;
        }
        std::this_thread::sleep_for(kFailedPassBreath);
    }
}

// Frames converted since the last update are skipped here (they went out to
// the frame listener already): only the newest is taken for the window.
void ofxPS3EyeGrabber::update() {
    frameNew = false;
    if (finishSetUp()) {
        if (cam) {
            restartIfPumpEnded();
            takeBackIfReplugged();
        } else {
            retryBringUp();
        }
    }
    if (!cam) return;
    std::lock_guard<std::mutex> lock(handOverMutex);
    if (newestSequence == takenSequence) return;
    std::swap(pixels, newest);
    takenSequence = newestSequence;
    frameNew = true;
}

bool ofxPS3EyeGrabber::isFrameNew() const { return frameNew; }

void ofxPS3EyeGrabber::close() { stopThread(); }

void ofxPS3EyeGrabber::exit(ofEventArgs&) { stopPumpAndJoin(); }

bool ofxPS3EyeGrabber::isInitialized() const { return cam != nullptr; }

bool ofxPS3EyeGrabber::setPixelFormat(ofPixelFormat format) {
    if (format == OF_PIXELS_RGBA) return true;
    ofLogWarning("ofxPS3EyeGrabber::setPixelFormat")
        << "setPixelFormat(): requested pixel format " << static_cast<int>(format) << " not supported";
    return false;
}

ofPixelFormat ofxPS3EyeGrabber::getPixelFormat() const { return OF_PIXELS_RGBA; }

void ofxPS3EyeGrabber::setVerbose(bool) { ofLogWarning("ofxPS3EyeGrabber::setVerbose") << "Not implemented."; }

void ofxPS3EyeGrabber::videoSettings() {
    ofLogWarning("ofxPS3EyeGrabber::videoSettings") << "Not implemented.  Call settings (e.g. setAutogain()) directly.";
}

ofPixels& ofxPS3EyeGrabber::getPixels() { return pixels; }

const ofPixels& ofxPS3EyeGrabber::getPixels() const { return pixels; }

bool ofxPS3EyeGrabber::hasCamera(const char* operation) const {
    if (cam) return true;
    // The frame loop calls a setter of every camera on every frame: a camera
    // that is not there would say so twenty times a frame.
    static ofLogRepeatLimiter repeats;
    const std::string module = std::string("ofxPS3EyeGrabber::") + operation;
    if (auto r = repeats.admit(module)) ofLogWarning(module) << "Camera is not initialized." << r;
    return false;
}

// While a camera is to be set up again its device is not open, and what it
// could not be used for (held by another program, ...) is what its line says:
// a setter would only replace that with "not open". While an attempt runs,
// the camera is another thread's. What is asked meanwhile is not stored, so
// the frame loop asks again once the camera is back.
bool ofxPS3EyeGrabber::canSend(const char* operation) const {
    return hasCamera(operation) && !toSetUpAgain && !settingUp.valid();
}

float ofxPS3EyeGrabber::getWidth() const { return hasCamera("getWidth") ? static_cast<float>(cam->getWidth()) : 0; }

float ofxPS3EyeGrabber::getHeight() const {
    return hasCamera("getHeight") ? static_cast<float>(cam->getHeight()) : 0;
}

bool ofxPS3EyeGrabber::getFlipHorizontal() const { return hasCamera("getFlipHorizontal") && cam->getFlipHorizontal(); }

bool ofxPS3EyeGrabber::getFlipVertical() const { return hasCamera("getFlipVertical") && cam->getFlipVertical(); }

float ofxPS3EyeGrabber::getFPS() const { return hasCamera("getFPS") ? static_cast<float>(cam->getFrameRate()) : 0; }

bool ofxPS3EyeGrabber::isHeld(Control control) const { return hasCamera("isHeld") && cam->isHeld(control); }

bool ofxPS3EyeGrabber::getAutogain() const { return hasCamera("getAutogain") && cam->getAutogain(); }

void ofxPS3EyeGrabber::setAutogain(bool autogain) {
    if (canSend("setAutogain")) cam->setAutogain(autogain);
}

bool ofxPS3EyeGrabber::getAutoWhiteBalance() const {
    return hasCamera("getAutoWhiteBalance") && cam->getAutoWhiteBalance();
}

void ofxPS3EyeGrabber::setAutoWhiteBalance(bool autoWhiteBalance) {
    if (canSend("setAutoWhiteBalance")) cam->setAutoWhiteBalance(autoWhiteBalance);
}

uint8_t ofxPS3EyeGrabber::getGain() const { return hasCamera("getGain") ? cam->getGain() : 0; }

void ofxPS3EyeGrabber::setGain(uint8_t gain) {
    if (canSend("setGain")) cam->setGain(gain);
}

uint8_t ofxPS3EyeGrabber::getExposure() const { return hasCamera("getExposure") ? cam->getExposure() : 0; }

void ofxPS3EyeGrabber::setExposure(uint8_t exposure) {
    if (canSend("setExposure")) cam->setExposure(exposure);
}

uint8_t ofxPS3EyeGrabber::getSharpness() const { return hasCamera("getSharpness") ? cam->getSharpness() : 0; }

void ofxPS3EyeGrabber::setSharpness(uint8_t sharpness) {
    if (canSend("setSharpness")) cam->setSharpness(sharpness);
}

uint8_t ofxPS3EyeGrabber::getContrast() const { return hasCamera("getContrast") ? cam->getContrast() : 0; }

void ofxPS3EyeGrabber::setContrast(uint8_t contrast) {
    if (canSend("setContrast")) cam->setContrast(contrast);
}

uint8_t ofxPS3EyeGrabber::getBrightness() const { return hasCamera("getBrightness") ? cam->getBrightness() : 0; }

void ofxPS3EyeGrabber::setBrightness(uint8_t brightness) {
    if (canSend("setBrightness")) cam->setBrightness(brightness);
}

uint8_t ofxPS3EyeGrabber::getHue() const { return hasCamera("getHue") ? cam->getHue() : 0; }

void ofxPS3EyeGrabber::setHue(uint8_t hue) {
    if (canSend("setHue")) cam->setHue(hue);
}

uint8_t ofxPS3EyeGrabber::getRedBalance() const { return hasCamera("getRedBalance") ? cam->getRedBalance() : 0; }

void ofxPS3EyeGrabber::setRedBalance(uint8_t redBalance) {
    if (canSend("setRedBalance")) cam->setRedBalance(redBalance);
}

uint8_t ofxPS3EyeGrabber::getBlueBalance() const { return hasCamera("getBlueBalance") ? cam->getBlueBalance() : 0; }

void ofxPS3EyeGrabber::setBlueBalance(uint8_t blueBalance) {
    if (canSend("setBlueBalance")) cam->setBlueBalance(blueBalance);
}

void ofxPS3EyeGrabber::setFlip(bool horizontal, bool vertical) {
    if (canSend("setFlip")) cam->setFlip(horizontal, vertical);
}

void ofxPS3EyeGrabber::yuv422_to_rgba(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height) {
    yuyv::yuv422_to_rgba_fast(yuv, yuvStride, rgba, width, height);
}
