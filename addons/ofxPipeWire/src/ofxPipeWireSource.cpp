/*
 * Passes a video source's calls on to its stream, which exists from a successful setup() to
 * close(). The controls are made with the source and shared with each stream, so they outlive it.
 * Without a stream, publish() does nothing and the counters read zero.
 */
#include "ofxPipeWire.h"

#include "ofxPipeWireConnection.h"
#include "ofxPipeWireControls.h"
#include "ofxPipeWireStream.h"

ofxPipeWireSource::ofxPipeWireSource() : controls(std::make_shared<ofxPipeWireControls>()) {}
ofxPipeWireSource::~ofxPipeWireSource() { close(); }

bool ofxPipeWireSource::setup(const std::string& name, int width, int height, int frameRate,
                              const std::vector<std::pair<std::string, std::string>>& extraProperties) {
    // A second setup() fails until close() has dropped the first stream. The width must be even
    // because YUY2 packs two pixels into four bytes: 320 passes, 321 does not.
    if (stream || name.empty() || width <= 0 || height <= 0 || (width % 2) != 0 || frameRate <= 0) return false;
    stream = std::make_unique<ofxPipeWireStream>(name, width, height, frameRate, extraProperties, controls);
    return true;
}

void ofxPipeWireSource::publish(const ofxPS3EyeFrame& frame) {
    if (stream) stream->publish(frame);
}

bool ofxPipeWireSource::setControls(std::vector<ofxPipeWireControl> list, ofxPipeWireControlListener listener) {
    return controls->define(std::move(list), std::move(listener));
}

bool ofxPipeWireSource::setControlValues(const std::vector<int>& values) { return controls->setValues(values); }

void ofxPipeWireSource::close() { stream.reset(); }

bool ofxPipeWireSource::isStreaming() const { return stream && stream->isStreaming(); }
uint64_t ofxPipeWireSource::getFramesSent() const { return stream ? stream->framesSent() : 0; }
uint64_t ofxPipeWireSource::getFramesDropped() const { return stream ? stream->framesDropped() : 0; }

std::shared_ptr<ofxPipeWireConnection> ofxPipeWireConnect() { return ofxPipeWireConnection::shared(); }
