// Each camera's controls on its PipeWire node: what the node lists and holds,
// and a reader's set handed to the frame loop, so that the panel, OSC, the
// web page and every PipeWire reader agree.
#include "camPipeWireControls.h"
#include "ofApp.h"

// Before the camera's frame thread can make the node (on its first frame),
// so that the node has its controls from the start. The listener runs on
// PipeWire's loop thread: it queues the change and wakes the loop.
void ofApp::offerPipeWireControls(int i, ofxPipeWireSource& video) {
    std::shared_ptr<camControlRequests> requests = pipeWireRequests;
    video.setControls(camPipeWireDescriptions(), [requests, i](size_t index, double value) {
        const camControl& control = *camControlsOnPipeWire()[index];
        requests->push({i, &control, control.clamp(value)});
        ofAppRunnerWake();
    });
    video.setControlValues(camPipeWireValues(camGroups[i]));
}

// The readers' sets join every other surface's commands, as one batch; the
// frame loop then writes the camera's register, and publishPipeWireControls()
// the node's Props.
void ofApp::takePipeWireRequests() {
    appCommandBatch batch;
    for (const camControlRequests::Change& change : pipeWireRequests->take())
        batch.push_back(appCommand::setControl(change.camera + 1, *change.control, change.value));
    if (!batch.empty()) commands->push({std::move(batch), nullptr});
}

// Whatever changed the panel's values (the panel, OSC, a page, a recall, a
// reader), each node's Props follow; a source costs nothing more when they
// did not change.
void ofApp::publishPipeWireControls() {
    for (size_t i = 0; i < channels.size() && i < camGroups.size(); ++i)
        channels[i]->video->getSource().setControlValues(camPipeWireValues(camGroups[i]));
}
