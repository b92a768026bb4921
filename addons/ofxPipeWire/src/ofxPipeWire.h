#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ofxPS3EyeFrame.h"

class ofxPipeWireConnection;
// The process's connection to the PipeWire daemon, made now (pw_init, the
// context, the socket) so that no camera's first frame waits for it. Sources
// share it; it ends with the last holder.
std::shared_ptr<ofxPipeWireConnection> ofxPipeWireConnect();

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
    // extraProperties. Offers width x height at frameRate in YUY2, RGBA and
    // BGRx; readers of one source share one format at a time (the first
    // reader's), a reader asking for another size or format is refused.
    // Returns at once; false only for arguments no stream can carry or a
    // second setup without close().
    bool setup(const std::string& name, int width, int height, int frameRate,
               const std::vector<std::pair<std::string, std::string>>& extraProperties = {});

    // From one thread at a time (the camera's frame thread). Never waits for a
    // reader, the daemon or another camera: the frame is written into a free
    // buffer outside every shared lock and replaces any frame still waiting
    // to go out (the newest wins). With no reader linked it returns after one
    // atomic load.
    void publish(const ofxPS3EyeFrame& frame);

    // Removes the node from the graph before returning.
    void close();

    bool isSetup() const { return stream != nullptr; }
    // True while at least one reader is linked and taking frames.
    bool isStreaming() const;
    // Frames handed to the daemon, and frames published while readers were
    // linked that did not go out: replaced by a newer one, no free buffer,
    // or torn while copied.
    uint64_t getFramesSent() const;
    uint64_t getFramesDropped() const;

private:
    std::unique_ptr<ofxPipeWireStream> stream;
};
