#pragma once

#include <vector>

#include "camControls.h"
#include "ofxPipeWire.h"

// The camera controls each camera's PipeWire node lists (PropInfo) and holds
// (Props), taken from camControls(): every image control, each under its
// panel label without " Cam N" (OBS Studio keys its controls by it), with the
// panel's range and initial value. The draw switch is left out: it hides the
// camera's picture in this program's own window only, not in the picture a
// PipeWire reader gets, so in a reader's camera controls it would be a switch
// that changes nothing the reader sees (and nothing at all without a window).
//
// Constant data: any thread may read it.

// The controls offered, in camControls()' order; index i is the node's
// control i.
const std::vector<const camControl*>& camControlsOnPipeWire();
// Their descriptions for ofxPipeWireSource::setControls.
std::vector<ofxPipeWireControl> camPipeWireDescriptions();
// A camera's values for ofxPipeWireSource::setControlValues: the panel's,
// clamped to each control's range as the web page clamps (OSC may store a
// value beyond it, and the node's Props stay within what PropInfo says).
std::vector<int> camPipeWireValues(const camParameterGroup& group);
