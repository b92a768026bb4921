#pragma once

#include <memory>
#include <string>

#include "ofxPipeWire.h"
#include "outlets/camOutlet.h"

// The camera as a PipeWire video source, over the connection the
// application made at start-up. It carries the camera's own picture at its
// own size and rate, dated with the capture time and numbered with the
// camera's frame numbers. The node is made with the camera's first frame,
// when its size and rate are known, and names the camera's USB ids, which
// readers such as browsers show as its model.
class pipeWireOutlet : public camOutlet {
public:
    pipeWireOutlet(std::string name, std::string location)
        : name(std::move(name)), location(std::move(location)), source(std::make_unique<ofxPipeWireSource>()) {}
    void publish(const ofxPS3EyeFrame& frame) override;
    ofxPipeWireSource& getSource() { return *source; }

private:
    std::string name;
    std::string location;
    std::unique_ptr<ofxPipeWireSource> source;
};
