#include "ofxSyphonServer.h"

#include "ofLog.h"

void ofxSyphonServer::setName(const std::string& newName) {
    if (created && newName == name) return;
    if (!trySetName(newName)) ofLogError("ofxSyphonServer") << error << "; frames published on it go nowhere";
}

bool ofxSyphonServer::trySetName(const std::string& newName) {
    if (created && newName == name) return writer.isOpen();
    error.clear();
    // Readers find servers by name only, so a rename is a new server under
    // the new name; the old one closes, and its readers learn it is gone.
    const bool made = writer.create(newName, error);
    writer.setLocation(location);
    name = newName;
    created = true;
    return made;
}

void ofxSyphonServer::setLocation(const std::string& where) {
    location = where;
    writer.setLocation(location);
}

void ofxSyphonServer::ensureCreated() {
    if (!created) setName("Untitled");
}

void ofxSyphonServer::publishPixels(const uint8_t* rgba, int width, int height, int rowBytes, bool flipped) {
    ensureCreated();
    writer.publish(rgba, width, height, rowBytes, flipped);
}

void ofxSyphonServer::publishPixelsInFrame(const uint8_t* rgba, int width, int height, int rowBytes, int frameWidth,
                                           int frameHeight, bool flipped, const frameshare::Capture& capture) {
    ensureCreated();
    if (width > frameWidth || height > frameHeight) writer.publish(rgba, width, height, rowBytes, flipped, capture);
    else writer.publishInFrame(rgba, width, height, rowBytes, frameWidth, frameHeight, flipped, capture);
}
