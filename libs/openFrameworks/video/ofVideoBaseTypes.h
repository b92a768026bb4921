#pragma once

#include <string>
#include <vector>

#include "ofConstants.h"
#include "ofPixels.h"

class ofTexture;

// One capture device as a grabber lists it.
class ofVideoDevice {
public:
    int id = 0;
    std::string deviceName;
    std::string hardwareName;
    std::string serialID;
    std::vector<std::string> formats;
    bool bAvailable = false;
};

// Something that holds an image in memory.
class ofBaseHasPixels {
public:
    virtual ~ofBaseHasPixels() = default;
    virtual ofPixels& getPixels() = 0;
    virtual const ofPixels& getPixels() const = 0;
};

// Any source of video frames: a grabber, a player.
// Declaration order is the order of the virtual table, the toolkit's own.
class ofBaseVideo : virtual public ofBaseHasPixels {
public:
    virtual ~ofBaseVideo() = default;
    virtual void update() = 0;
    virtual bool isFrameNew() const = 0;
    virtual void close() = 0;
    virtual bool isInitialized() const = 0;
    virtual bool setPixelFormat(ofPixelFormat pixelFormat) = 0;
    virtual ofPixelFormat getPixelFormat() const = 0;
};

// A live capture device. Operations a grabber cannot do have defaults that
// do nothing, so a grabber overrides only what it supports.
class ofBaseVideoGrabber : virtual public ofBaseVideo {
public:
    virtual ~ofBaseVideoGrabber() = default;

    virtual std::vector<ofVideoDevice> listDevices() const = 0;
    virtual bool setup(int w, int h) = 0;
    virtual float getHeight() const = 0;
    virtual float getWidth() const = 0;

    virtual ofTexture* getTexturePtr() { return nullptr; }
    virtual void setVerbose(bool) {}
    virtual void setDeviceID(int) {}
    virtual void setDesiredFrameRate(int) {}
    virtual void videoSettings() {}
};
