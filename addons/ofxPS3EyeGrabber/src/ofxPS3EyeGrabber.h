#pragma once
// One PlayStation Eye camera of the ps3eye driver as a toolkit video grabber.
//
// setup() picks the camera at deviceID in the driver's list, initialises and
// starts it, and starts this grabber's own thread, which does nothing but
// pump libusb events on the context every camera shares, so it serves every
// camera's transfers, not only this one's. update() converts the newest
// complete frame, read in place from the driver's ring, into RGBA pixels.
// Every operation except the pump runs on the main thread; the grabber takes
// no lock. The camera controls warn and do nothing until a camera is held.

#include <cstdint>
#include <memory>
#include <vector>

#include "ofEvents.h"
#include "ofPixels.h"
#include "ofThread.h"
#include "ofVideoBaseTypes.h"
#include "ps3eye.h"

class ofxPS3EyeGrabber : public ofBaseVideoGrabber, public ofThread {
public:
    ofxPS3EyeGrabber();
    ~ofxPS3EyeGrabber() override;

    void update() override;
    bool isFrameNew() const override;
    // Stops the pump loop only: the camera keeps streaming.
    void close() override;
    bool isInitialized() const override;
    bool setPixelFormat(ofPixelFormat format) override;
    ofPixelFormat getPixelFormat() const override;
    std::vector<ofVideoDevice> listDevices() const override;
    bool setup(int w, int h) override;
    float getHeight() const override;
    float getWidth() const override;
    void setVerbose(bool verbose) override;
    void setDeviceID(int id) override;
    void setDesiredFrameRate(int framerate) override;
    void videoSettings() override;
    ofPixels& getPixels() override;
    const ofPixels& getPixels() const override;

    // The application-exit listener: stops the pump loop and the camera.
    void exit(ofEventArgs& args);

    bool getAutogain() const;
    void setAutogain(bool autogain);
    void setAutoWhiteBalance(bool autoWhiteBalance);
    uint8_t getGain() const;
    void setGain(uint8_t gain);
    uint8_t getExposure() const;
    void setExposure(uint8_t exposure);
    uint8_t getSharpness() const;
    void setSharpness(uint8_t sharpness);
    uint8_t getContrast() const;
    void setContrast(uint8_t contrast);
    uint8_t getBrightness() const;
    void setBrightness(uint8_t brightness);
    uint8_t getHue() const;
    void setHue(uint8_t hue);
    uint8_t getRedBalance() const;
    void setRedBalance(uint8_t redBalance);
    uint8_t getBlueBalance() const;
    void setBlueBalance(uint8_t blueBalance);
    void setFlip(bool horizontal, bool vertical);
    float getFPS() const;

    // YUYV 4:2:2 rows (yuvStride bytes apart) to packed RGBA rows, bit-exact
    // to the fixed-point definition in YuyvConversion.h, on the fastest
    // instruction set the CPU has. Never touches memory outside the rows;
    // with an odd width the last column is converted as a left pixel whose V
    // is 128.
    static void yuv422_to_rgba(const uint8_t* yuv, int yuvStride, uint8_t* rgba, int width, int height);

protected:
    // The pump loop: one bounded pass of event handling at a time, until the
    // thread is stopped or a pass reports a libusb error.
    void threadedFunction() override;

private:
    // The control facade's guard: warns under "ofxPS3EyeGrabber::<operation>"
    // when no camera is held.
    bool hasCamera(const char* operation) const;
    // Stops the loop, stops the camera and wakes the pump out of its wait,
    // then joins it, so the wait is bounded by one event pass, not by libusb.
    void stopPumpAndJoin();

    std::shared_ptr<ps3eye::PS3EYECam> cam;
    ofPixels pixels;
    int deviceID = 0;
    int desiredFrameRate = 60;
    bool frameNew = true;
};
