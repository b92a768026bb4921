/*
 * Hands each camera frame to the outlets in a fixed order: frame server, PipeWire source, RTSP,
 * web page slot, then the take feed, with the window's loop woken before the takes. Each outlet
 * gets its own description built from the same frame, mostly pointers and strides into its pixels.
 * The RTSP, web and take outlets are skipped when their pointer is null.
 */
#include "camOutlets.h"

#include "ofAppRunner.h"

void camOutlets::operator()(const ofxPS3EyeFrame& frame) {
    if (publishing) {
        frameshare::Capture capture;
        capture.monotonicNs = frame.captureNs;
        capture.realtimeNs = frame.captureRealtimeNs;
        capture.number = frame.number;
        capture.lost = frame.lost;
        server.publishPixelsInFrame(frame.rgba, frame.width, frame.height, frame.rgbaStride, frameWidth, frameHeight,
                                    true, capture);
    }
    // Setup waits for a frame because width, height and rate are first known here.
    if (!video.isSetup())
        video.setup(place.name, frame.width, frame.height, frame.frameRate,
                    {{"eyeshare.location", place.location},
                     {"device.vendor.id", "0x1415"},
                     {"device.product.id", "0x2000"}});
    ofxPipeWireFrame picture;
    picture.rgba = frame.rgba;
    picture.rgbaStride = frame.rgbaStride;
    picture.yuyv = frame.yuyv;
    picture.yuyvStride = frame.yuyvStride;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.timestampNs = frame.captureNs;
    picture.sequence = frame.number;
    // The frame's sequence is copied into the check, but the grabber is reached through this
    // object, which must therefore outlive every copy of the callback. The grabber is asked by
    // sequence, while PipeWire's own sequence field carries the frame's number.
    picture.yuyvIntact = [this, sequence = frame.sequence] { return grabber.isFrameIntact(sequence); };
    video.publish(picture);
    if (rtsp) {
        ofxRtspFrame network;
        network.yuyv = frame.yuyv;
        network.yuyvStride = frame.yuyvStride;
        network.width = frame.width;
        network.height = frame.height;
        network.frameRate = frame.frameRate;
        network.sequence = frame.sequence;
        network.captureWallClockNs = frame.captureRealtimeNs;
        network.yuyvIntact = picture.yuyvIntact;
        rtsp->publish(network);
    }
    if (webFrames)
        webFrames->offer(frame.rgba, frame.rgbaStride, frame.width, frame.height, frame.sequence, frame.timestampNs);
    ofAppRunnerWake();
    if (takes) {
        ofxTakeFrame take;
        take.yuyv = frame.yuyv;
        take.yuyvStride = frame.yuyvStride;
        take.width = frame.width;
        take.height = frame.height;
        take.captureNs = frame.captureNs;
        take.captureRealtimeNs = frame.captureRealtimeNs;
        take.number = frame.number;
        take.lost = frame.lost;
        take.yuyvIntact = picture.yuyvIntact;
        takes->offer(take);
    }
}
