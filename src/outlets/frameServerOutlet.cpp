/*
 * Copies the frame's capture times, number and loss count into a Capture and publishes them with
 * the pixels in one call.
 */
#include "outlets/frameServerOutlet.h"

void frameServerOutlet::publish(const ofxPS3EyeFrame& frame) {
    frameshare::Capture capture;
    capture.monotonicNs = frame.captureNs;
    capture.realtimeNs = frame.captureRealtimeNs;
    capture.number = frame.number;
    capture.lost = frame.lost;
    server.publishPixelsInFrame(frame.rgba, frame.width, frame.height, frame.rgbaStride, frameWidth, frameHeight, true,
                                capture);
}
