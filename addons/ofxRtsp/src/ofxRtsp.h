#pragma once
// Each camera over RTSP, on GStreamer's RTSP server library: for camera N,
// rtsp://HOST:PORT/cameraN in H.264 for any receiver and
// rtsp://HOST:PORT/cameraN/raw with the camera's own YUYV bytes as RFC 4175
// raw video. One pipeline per camera and mount, shared by all its clients,
// made when the first client comes and ended when the last one leaves, so
// nothing is encoded while nobody watches.
//
// Every frame carries its capture time: the pipelines run on the machine's
// wall clock (CLOCK_REALTIME), a frame's RTP timestamp follows its capture
// time, RTCP sender reports map RTP time to that capture time in NTP, and the
// SDP says so (RFC 7273), so receivers whose clocks are kept by NTP or PTP
// can line up cameras of several machines.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ofxPS3EyeFrame.h"

// One camera's way onto the network: the pipelines its mounts have now.
//
// Thread contract: publish() is called on the camera's frame thread and never
// waits for the network: it copies the frame once, hands it to each pipeline
// without blocking (a pipeline keeps only its newest frame) and returns. The
// server's thread fills and empties the slots; the slots' lock only swaps
// pointers.
class ofxRtspCamera {
public:
    ofxRtspCamera();
    ~ofxRtspCamera();
    ofxRtspCamera(const ofxRtspCamera&) = delete;
    ofxRtspCamera& operator=(const ofxRtspCamera&) = delete;

    // The camera's own YUYV bytes go out, dated with the frame's capture time on
    // the wall clock (captureRealtimeNs).
    void publish(const ofxPS3EyeFrame& frame);

    // The frames handed to pipelines so far, for each mount.
    uint64_t framesPushed() const;

    struct Slots;
    Slots& slots() { return *state; }

private:
    std::unique_ptr<Slots> state;
};

// The server: one GstRTSPServer on a GLib main context of its own thread.
//
// Thread contract: start, addCamera and stop are called on the application's
// thread; everything the server does with clients happens on its own thread,
// which stop() ends (bounded: clients are closed and the loop quit). A
// camera's ofxRtspCamera may outlive the server: its slots are emptied when
// the pipelines go.
class ofxRtspServer {
public:
    static constexpr int maxClientsPerCamera = 16;
    static constexpr int sessionTimeoutSeconds = 30;
    static constexpr int maxConnections = 128;

    ofxRtspServer();
    ~ofxRtspServer();
    ofxRtspServer(const ofxRtspServer&) = delete;
    ofxRtspServer& operator=(const ofxRtspServer&) = delete;

    // Listens on host:port. With accounts, every request needs one of them
    // by digest authentication; without, anyone who reaches the address may
    // watch (the caller allows that on loopback only). False, with `why`,
    // when it cannot listen or this build has no RTSP server.
    bool start(const std::string& host, int port, const std::vector<std::pair<std::string, std::string>>& accounts,
               std::string& why);
    bool isRunning() const;
    // The port it listens on.
    int port() const;
    // The H.264 encoder the mounts use ("x264enc", "v4l2h264enc").
    std::string encoder() const;

    // Mounts /cameraN and /cameraN/raw for camera `number` (from 1).
    std::shared_ptr<ofxRtspCamera> addCamera(int number);

    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
