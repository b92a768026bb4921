#pragma once

#include "ofxPS3EyeFrame.h"

// One way out of a camera (its frame server, its PipeWire source, its RTSP
// mounts, the web page's pictures, ...), as the camera's frame thread sees it.
//
// Thread contract: publish is called on the camera's frame thread, once for
// every frame the grabber converts, in order, one call at a time. It never
// waits for a reader, a network client, a display, a disk or another camera:
// a way out that cannot keep up drops frames (the newest wins) and counts
// them. A way out is made and destroyed on the main thread, while the frame
// thread hands it nothing (the camera's frame listener is cleared first).
class camOutlet {
public:
    virtual ~camOutlet() = default;
    virtual void publish(const ofxPS3EyeFrame& frame) = 0;
};
