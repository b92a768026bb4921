#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ofxEncodings.h"

// One page's WebRTC view of one camera: a pipeline of its own, the camera's
// shared encoding taken through a tap (ofxEncodingTap.h), payloaded and sent
// by webrtcbin. The server offers; the page answers; candidates go both ways
// (the signalling is webRtcPeers' over the page's WebSocket).
//
// - Its only ICE candidates are host candidates of `localAddress`, the
//   address the page reached the server on; no STUN or TURN server is named,
//   UPnP is off, and a page's candidates are taken only when they hold an IP
//   address (never a name to look up), so nothing else is contacted.
// - It runs on the wall clock (ofxWallClock.h) and its RTCP sender reports
//   carry each frame's capture time, as the RTSP server's do, every half
//   second, so a browser estimates frames' capture times (the page's
//   latency) within a couple of seconds.
// - Its media section is sendrecv: the page sends a little video back (a
//   small canvas), so that the browser has a round-trip time from the
//   server's reports about it, which capture times need (a receive-only
//   browser gets one only from RFC 3611 DLRR reports, which GStreamer does
//   not send). What the page sends is dropped, and the offer asks it to
//   send at most maxReturnKbps.
//
// Thread contract: made, used and destroyed on the web server's thread,
// whose GMainContext `context` is; webrtcbin's signals and promises come on
// GStreamer's threads and are handed to that context, where the events are
// called. An event may destroy the peer (nothing here touches it after).
class webRtcPeer {
public:
    // The page's little video back, at most this many kbit/s: a 16 x 16
    // canvas at two frames a second takes a few.
    static constexpr int maxReturnKbps = 64;
    // Sender reports this often: a browser's capture-time estimate needs a
    // few of them and a round-trip time.
    static constexpr uint64_t rtcpIntervalNs = 500000000u;

    struct Events {
        std::function<void(const std::string& sdp)> offer;
        std::function<void(int mline, const std::string& candidate)> candidate;
        std::function<void()> connected;
        std::function<void(const std::string& why)> ended;
    };

    webRtcPeer(GMainContext* context, GstClock* clock, Events events);
    ~webRtcPeer();
    webRtcPeer(const webRtcPeer&) = delete;
    webRtcPeer& operator=(const webRtcPeer&) = delete;

    // Builds and plays the pipeline, tapping `encodings` in `codec`; the
    // offer follows once the first access unit has given the stream's
    // parameters. False with `why` when it cannot.
    bool start(const std::shared_ptr<ofxCameraEncodings>& encodings, ofxCodec codec, const std::string& localAddress,
               std::string& why);
    // The page's answer to the offer; false with `why` when it is none
    // (the offer not made yet, an answer already taken, not SDP).
    bool answer(const std::string& sdp, std::string& why);
    // A page's candidate; one that names no IP address, or that comes
    // before the offer, is let go.
    void addCandidate(int mline, const std::string& candidate);

    struct Link;

private:
    void onCaps();
    void dispatch(int what, const std::string& text, int mline);

    GMainContext* context;
    GstClock* clock;
    Events events;
    std::shared_ptr<Link> link;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GSource* busWatch = nullptr;
    std::unique_ptr<ofxEncodingTap> tap;
    bool offering = false;  // create-offer asked
    bool offered = false;   // the offer sent to the page
    bool answered = false;
    bool connectedSaid = false;
    bool endedSaid = false;
};
