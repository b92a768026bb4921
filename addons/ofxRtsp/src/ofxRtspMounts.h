#pragma once
// The two media factories of a camera: what each mount's pipeline is, and
// how a new pipeline is tied to the camera's slots and the wall clock.

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>

#include "ofxRtspSlots.h"

struct ofxRtspMountOptions {
    GstClock* clock = nullptr;  // the pipelines' clock: the wall clock
    const char* role = nullptr;  // the role that may watch, when accounts are needed
};

// A shared factory for one mount of one camera (a new reference).
GstRTSPMediaFactory* ofxRtspMakeFactory(const std::shared_ptr<ofxRtspCamera>& camera, ofxRtspMount mount,
                                        const ofxRtspMountOptions& options);

// The camera number a factory serves (0 for none of ours).
void ofxRtspSetCameraOf(GstRTSPMediaFactory* factory, int number);
int ofxRtspCameraOf(GstRTSPMediaFactory* factory);
