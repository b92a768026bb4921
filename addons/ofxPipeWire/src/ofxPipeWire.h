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
class ofxPipeWireControls;

// Property ids a control may take: SPA's (spa/param/props.h), so that readers
// find the video ids they know by meaning, and the first id left to a
// program's own controls.
namespace ofxPipeWireProperty {
constexpr uint32_t brightness = 0x20001;
constexpr uint32_t contrast = 0x20002;
constexpr uint32_t hue = 0x20004;
constexpr uint32_t exposure = 0x20006;
constexpr uint32_t gain = 0x20007;
constexpr uint32_t sharpness = 0x20008;
constexpr uint32_t custom = 0x1000000;  // SPA_PROP_START_CUSTOM
}  // namespace ofxPipeWireProperty

// One control of a source, as readers list it (SPA_PARAM_PropInfo) and set it
// (SPA_PARAM_Props): a switch is a Bool, a level an Int from min to max in
// steps of 1, and `initial` the default a reader offers to reset to.
struct ofxPipeWireControl {
    uint32_t id = 0;          // an ofxPipeWireProperty id; unique within a source
    std::string name;         // a key for scripts (SPA_PROP_INFO_name), e.g. "autoGain"
    std::string description;  // what readers show, and OBS keys its controls by (SPA_PROP_INFO_description)
    bool isSwitch = false;
    int min = 0;
    int max = 0;
    int initial = 0;
};

// A reader's set of one control: its index in the list given to
// setControls, and the number it asked for as it came (a Bool as 0 or 1; an
// Int, Long, Float or Double as its value, possibly out of range or not a
// whole number), for the application to clamp by its own rule.
using ofxPipeWireControlListener = std::function<void(size_t control, double value)>;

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

    // The controls the node lists for readers, and who hears a reader's set
    // of one. Call before setup; ignored (false) once a setup has made the
    // node, whose controls are then fixed, or when two controls share an id.
    // The listener is called on PipeWire's loop thread, while PipeWire's
    // loop is locked, once for each control a reader's Props names, in the
    // Props' order: it must return at once and call nothing of this source
    // but setControlValues. It is not called after close() returns.
    bool setControls(std::vector<ofxPipeWireControl> controls, ofxPipeWireControlListener listener);

    // The controls' current values, one per control in setControls' order,
    // published in the node's Props (a switch as a Bool, true for non-zero;
    // a level as an Int, as given). Any thread, at any time (before setup
    // too: the node starts with them; until then it has the initial ones);
    // returns at once, never waiting for PipeWire: the loop thread publishes
    // them soon after, and only values that differ from the last ones given
    // cost anything there. A list of another length is ignored (false).
    // A reader's set changes nothing here: the application decides, and hands
    // the values it settled on back through this.
    bool setControlValues(const std::vector<int>& values);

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
    // Made with the source, so that the application's thread and the
    // camera's (which runs setup) share it without sharing `stream`.
    std::shared_ptr<ofxPipeWireControls> controls;
};
