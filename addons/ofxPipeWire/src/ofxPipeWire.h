#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One camera's picture as handed to every outlet. Rows top to bottom (upright).
struct ofxPipeWireFrame {
    const uint8_t* rgba = nullptr; int rgbaStride = 0;   // our bit-exact RGBA conversion
    const uint8_t* yuyv = nullptr; int yuyvStride = 0;   // the camera's own YUY2 bytes
    int width = 0, height = 0;                           // the camera's picture size
    uint64_t timestampNs = 0;                            // CLOCK_MONOTONIC ns when the frame completed
};

class ofxPipeWireStream;

// A camera as a PipeWire "Video/Source" node that any PipeWire reader
// (GStreamer's pipewiresrc, OBS, the camera portal, pw-v4l2) can pick.
// All sources of a process share one connection to the daemon; when there is
// no daemon, or it goes away, the sources wait and (re)appear when it comes.
class ofxPipeWireSource {
public:
    ofxPipeWireSource();
    ~ofxPipeWireSource();
    ofxPipeWireSource(const ofxPipeWireSource&) = delete;
    ofxPipeWireSource& operator=(const ofxPipeWireSource&) = delete;

    // Creates the stream "name" (node.name and node.description), media.class
    // "Video/Source", media.role "Camera", media.category "Capture", plus
    // extraProperties. Offers width x height at frameRate in YUY2, RGBA and BGRx.
    // Returns at once; false only for arguments no stream can carry or a
    // second setup without close().
    bool setup(const std::string& name, int width, int height, int frameRate,
               const std::vector<std::pair<std::string, std::string>>& extraProperties = {});

    // From one thread at a time (the camera's frame thread). Never waits for a
    // reader or the daemon: a frame finding no free buffer is dropped. With no
    // reader connected it returns after one atomic load.
    void publish(const ofxPipeWireFrame& frame);

    // Removes the node from the graph before returning.
    void close();

    bool isSetup() const { return stream != nullptr; }
    // True while at least one reader is linked and taking frames.
    bool isStreaming() const;
    // Frames handed to readers, and frames published while readers were
    // linked that found every buffer still held by them.
    uint64_t getFramesSent() const;
    uint64_t getFramesDropped() const;

private:
    std::unique_ptr<ofxPipeWireStream> stream;
};
