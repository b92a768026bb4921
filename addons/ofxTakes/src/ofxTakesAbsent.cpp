// A build without GStreamer (or json-glib): nothing records, and a take that
// is asked for says why.
#include "ofxTakes.h"

// Callers use the same interface as in a recording build, but frames and controls offered to a
// feed are discarded and the recorder never holds a take, so stopping or finishing has nothing to
// wait for.
class ofxTakeWriter {};

void ofxTakeFeed::offer(const ofxPS3EyeFrame&) {}
void ofxTakeFeed::setControls(std::vector<int>) {}
void ofxTakeFeed::arm(std::shared_ptr<ofxTakeWriter>) {}
void ofxTakeFeed::disarm() {}

struct ofxTakeRecorder::Take {};

ofxTakeRecorder::ofxTakeRecorder(ofxTakeOptions options) : options(std::move(options)) {}
ofxTakeRecorder::~ofxTakeRecorder() = default;
bool ofxTakeRecorder::available() { return false; }
// Fails whatever the cameras or length, and replaces any text already in why.
bool ofxTakeRecorder::start(const std::vector<ofxTakeCamera>&, uint64_t, std::string& why) {
    why = "this eyeshare was built without GStreamer, so it cannot record";
    return false;
}
void ofxTakeRecorder::stop() {}
void ofxTakeRecorder::update() {}
void ofxTakeRecorder::finish() {}
bool ofxTakeRecorder::isRunning() const { return false; }
// The defaults: not running, zero seconds and bytes, no cameras.
ofxTakeStatus ofxTakeRecorder::status() const { return {}; }
