#pragma once
// Each camera's encoded video, shared by everything that sends it on: one
// encoding per camera and codec, fed by the camera's frames while a tap is
// open (its pipeline made by the first tap and kept, idle, until the camera
// goes; see Encoding in ofxEncodings.cpp for why). So a camera is encoded
// once whatever the number of receivers, and not at all while nobody
// watches. H.264 (the RTSP server's /cameraN mount and browsers' WebRTC
// views) with the settings of ofxRtspEncoder.h; VP8 for the browsers that
// decode no H.264 (Firefox without its OpenH264 plugin).
//
// Each encoding is a pipeline of its own (appsrc ! convert ! encoder !
// appsink), and each receiver's pipeline (an RTSP media, a WebRTC peer) takes
// its output through an appsrc of its own, a tap. Not a tee inside one
// pipeline: the RTSP server makes and ends its media's pipelines itself, a
// WebRTC peer is torn down alone, and through taps every receiver's pipeline
// keeps its own clock, base time and state, while none waits for another.
//
// Thread contract:
// - publish is the camera's frame thread's: it copies the frame once for the
//   encodings that run and never waits (an encoder keeps only the newest
//   frame);
// - open, and a tap's end, may be called from any thread but an encoding's
//   own streaming thread; they start and stop pipelines (milliseconds);
// - an encoding's streaming thread hands each access unit to every tap
//   without waiting: a tap whose receiver has fallen behind by
//   ofxEncodingTap::maxWaiting units drops what comes until the next key
//   frame (and asks for one), so the newest picture wins and no receiver
//   slows the encoder, the camera or another receiver.

#include <cstdint>
#include <memory>
#include <string>

#include "ofxPS3EyeFrame.h"

// GStreamer's element, named without its headers (a build without
// GStreamer has cameras with no encodings).
typedef struct _GstElement GstElement;

enum class ofxCodec { h264 = 0, vp8 = 1 };
constexpr int ofxCodecCount = 2;
// "H.264", "VP8": as the program's lines name them.
const char* ofxCodecName(ofxCodec codec);

class ofxEncodingTap;  // ofxEncodingTap.h

class ofxCameraEncodings {
public:
    // `number` names the camera in the program's lines.
    explicit ofxCameraEncodings(int number);
    ~ofxCameraEncodings();
    ofxCameraEncodings(const ofxCameraEncodings&) = delete;
    ofxCameraEncodings& operator=(const ofxCameraEncodings&) = delete;

    void publish(const ofxPS3EyeFrame& frame);

    // A tap for `appsrc` (a live, time-format appsrc of a pipeline on the
    // wall clock, see ofxWallClock.h; kept referenced): from its next key
    // frame on, it gets every access unit in `codec`, dated with its frame's
    // capture time as that pipeline's running time; an upstream force-key-unit
    // event reaching the appsrc asks the encoder for a key frame. Starts feeding
    // the encoding when it is the codec's first tap. Null, with `why`, when this
    // machine has no such encoder (or this build no GStreamer).
    std::unique_ptr<ofxEncodingTap> open(ofxCodec codec, GstElement* appsrc, std::string& why);
    // Whether the encoding is fed (a tap is open).
    bool running(ofxCodec codec) const;
    // Frames handed to a running encoder so far.
    uint64_t framesEncoded(ofxCodec codec) const;

    // The encodings fed now in the whole program.
    static int encodersRunning();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
