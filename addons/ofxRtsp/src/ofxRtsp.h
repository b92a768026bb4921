#pragma once
// Each camera over RTSP, on GStreamer's RTSP server library: for camera N,
// rtsp://HOST:PORT/cameraN in H.264 for any receiver and
// rtsp://HOST:PORT/cameraN/raw with the camera's own YUYV bytes as RFC 4175
// raw video. One pipeline per camera and mount, shared by all its clients,
// made when the first client comes and ended when the last one leaves; the
// H.264 mount's pipeline takes the camera's one H.264 encoding, which the web
// page's WebRTC views share (ofxEncodings.h), so nothing is encoded while
// nobody watches and a camera is encoded once whoever watches.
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

#include "ofxEncodings.h"
#include "ofxPS3EyeFrame.h"

// One camera's way onto the network: the pipelines its mounts have now.
//
// Thread contract: publish() is called on the camera's frame thread and never
// waits for the network: it copies the frame once, hands it to each raw
// pipeline without blocking (a pipeline keeps only its newest frame) and
// returns; the H.264 mount is fed by the camera's encoding, which the frame
// thread feeds apart (ofxCameraEncodings::publish). The server's thread fills
// and empties the slots; the slots' lock only swaps pointers.
class ofxRtspCamera {
public:
    explicit ofxRtspCamera(std::shared_ptr<ofxCameraEncodings> encodings);
    ~ofxRtspCamera();
    ofxRtspCamera(const ofxRtspCamera&) = delete;
    ofxRtspCamera& operator=(const ofxRtspCamera&) = delete;

    // The camera's own YUYV bytes go out on the raw mount, dated with the
    // frame's capture time on the wall clock (captureRealtimeNs).
    void publish(const ofxPS3EyeFrame& frame);

    // The frames handed to the raw mount's pipelines so far.
    uint64_t framesPushed() const;

    struct Slots;
    Slots& slots() { return *state; }

private:
    std::unique_ptr<Slots> state;
};

// Wrong passwords counted per peer address by the program (the web page
// shares the count): mayTry is asked before a password is checked and
// failed is told of each wrong one. Called on the server's thread. Unset:
// every try is checked and nothing is counted.
struct ofxRtspGuessGate {
    std::function<bool(const std::string& peer)> mayTry;
    std::function<void(const std::string& peer)> failed;
};

// Whether an RTSP-over-HTTP tunnel may open, from its GET request's Host,
// Origin and Sec-Fetch-Site headers (nullptr: not sent), against DNS
// rebinding and other sites' pages. Called on the server's thread. Unset:
// no tunnel opens.
using ofxRtspTunnelCheck = std::function<bool(const char* host, const char* origin, const char* fetchSite)>;

// What the program decides for the server, which knows nothing of it.
struct ofxRtspGuards {
    ofxRtspGuessGate guesses;
    ofxRtspTunnelCheck tunnel;
    // Who counts as one peer for the bounds on connections, from an
    // address as text (an IPv6 network's whole /64, say). Unset: each address.
    std::function<std::string(const std::string& address)> peerOf;
};

// The server: one GstRTSPServer on a GLib main context of its own thread.
//
// Thread contract: start, addCamera and stop are called on the application's
// thread; everything the server does with clients happens on its own thread,
// which stop() ends (bounded: clients are closed and the loop quit). A
// camera's ofxRtspCamera may outlive the server: its slots are emptied when
// the pipelines go.
//
// What one client may take (docs/rtsp.md says the same to users):
class ofxRtspServer {
public:
    // A camera's pipelines and its share of the network: 16 receivers.
    static constexpr int maxClientsPerCamera = 16;
    // A receiver that vanished without TEARDOWN loses its session after
    // this long (one sending keep-alives never does).
    static constexpr int sessionTimeoutSeconds = 30;
    // Every connection is a descriptor and a client's state: the program
    // keeps at most this many, so a flood cannot starve it.
    static constexpr int maxConnections = 128;
    // One machine needs no more (a recorder of both mounts of 16 cameras);
    // one stranger takes no more than a quarter of maxConnections.
    static constexpr int maxConnectionsPerPeer = 32;
    // A connection makes a session with every SETUP that names none: a
    // receiver needs one a mount it watches, so four (both mounts of two
    // cameras) on one connection, and one connection cannot take the pool.
    static constexpr int maxSessionsPerConnection = 4;
    // A connection that holds no session (one not yet authenticated, one
    // left idle after DESCRIBE or after its last session ended) is closed
    // after this long: a receiver sets up within a second of connecting.
    static constexpr int secondsWithoutSession = 10;
    // A TCP (interleaved) receiver that has acknowledged nothing this long
    // while its stream had data waiting for it has stopped reading: it is
    // dropped, so the server keeps at most about this much of its stream
    // for it (gst-rtsp-server itself keeps up to 10 s, 141 MB of a raw
    // 320 x 240 mount), and a LAN's retransmission waits stay well inside it.
    static constexpr int stalledClientMs = 2000;
    // No request we answer has a body of any size (a SET_PARAMETER's few
    // lines at most); the library would hold whatever Content-Length says.
    static constexpr unsigned maxRequestBodyBytes = 16 * 1024;

    ofxRtspServer();
    ~ofxRtspServer();
    ofxRtspServer(const ofxRtspServer&) = delete;
    ofxRtspServer& operator=(const ofxRtspServer&) = delete;

    // Listens on host:port. With accounts, every request needs one of them
    // by digest authentication, each peer's wrong passwords limited by
    // guards.guesses; without, anyone who reaches the address may watch
    // (the caller allows that on loopback only). False, with `why`, when it
    // cannot listen or this build has no RTSP server.
    bool start(const std::string& host, int port, const std::vector<std::pair<std::string, std::string>>& accounts,
               const ofxRtspGuards& guards, std::string& why);
    bool isRunning() const;
    // The port it listens on.
    int port() const;
    // The H.264 encoder the mounts use ("x264enc", "v4l2h264enc").
    std::string encoder() const;

    // Mounts /cameraN and /cameraN/raw for camera `number` (from 1); the
    // H.264 mount taps `encodings`, the camera's.
    std::shared_ptr<ofxRtspCamera> addCamera(int number, std::shared_ptr<ofxCameraEncodings> encodings);

    // The connections the server keeps now (those the bounds count), those
    // it is closing, and closed ones still held (see ofxRtspClients.h), as
    // the server's thread last counted them; called on the application's
    // thread, like start and stop.
    struct Connections {
        int open = 0;
        int closing = 0;
        int held = 0;
    };
    Connections connections() const;

    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
