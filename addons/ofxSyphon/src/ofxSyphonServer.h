#pragma once

#include <cstdint>
#include <string>

#include "FrameShareWriter.h"
#include "ofPixels.h"

class ofTexture;

// A named frame server: other programs on this machine see it under its name
// as soon as it is named and receive every frame published on it (read them
// with frameshare::Reader or the frameshare-client tool). Name it on one
// thread; publish from one thread at a time (it may be another one).
class ofxSyphonServer {
public:
    ofxSyphonServer() = default;
    ~ofxSyphonServer() = default;
    ofxSyphonServer(const ofxSyphonServer&) = delete;
    ofxSyphonServer& operator=(const ofxSyphonServer&) = delete;

    // Creates the server under that name the first time; renames it later.
    // When the name cannot be had, says why (as an error) and frames
    // published on it go nowhere.
    void setName(const std::string& name);
    // The same, saying nothing: false when the name cannot be had, with the
    // reason in getError() and, when a file that is no frame server holds the
    // name (another account's file, a FIFO...), isNameHeld() true; then the
    // caller may try another name.
    bool trySetName(const std::string& name);
    const std::string& getError() const { return error; }
    bool isNameHeld() const { return writer.refusal() == frameshare::Writer::Refusal::held; }
    // The name given, or "" before the server exists.
    std::string getName() const { return name; }
    // Where its frames come from, shown by frameshare-client --list; kept
    // until the server exists.
    void setLocation(const std::string& location);

    // Offers the whole texture, from (0, 0) at its width and height, as one
    // new frame, marked flipped when the texture is not (and the other way
    // round). An unallocated texture is refused with a message on standard
    // output. A server never named is created as "Untitled" here.
    void publishTexture(ofTexture* texture);
    void publishTexture(ofTexture& texture) { publishTexture(&texture); }

    // The same, from RGBA rows in memory, for callers without OpenGL.
    void publishPixels(const uint8_t* rgba, int width, int height, int rowBytes, bool flipped);
    // A frameWidth x frameHeight frame with the picture at its origin and
    // zeros elsewhere, as publishing a texture of that size holding the
    // picture gives; a picture larger than the frame is published alone.
    // `capture` says when and which of its source's frames it is (a camera's
    // capture time and frame number); left out, the publish time and count.
    void publishPixelsInFrame(const uint8_t* rgba, int width, int height, int rowBytes, int frameWidth,
                              int frameHeight, bool flipped, const frameshare::Capture& capture = {});

    uint64_t getFrameCount() const { return writer.getFrameCount(); }

private:
    void ensureCreated();

    frameshare::Writer writer;
    // Kept between publishes: a fresh 8 MB buffer per frame costs more than the read-back.
    ofPixels readBack;
    std::string name;
    std::string location;
    std::string error;
    bool created = false;
};
