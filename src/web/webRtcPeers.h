#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ofxEncodings.h"

class webRtcPeer;

// The pages' WebRTC views (docs/web.md, "Live video"): a page asks for a
// view of a camera over its WebSocket, the server offers a stream of the
// camera's shared encoding (H.264 when the page decodes it, VP8 otherwise),
// the page answers and both trade ICE candidates over the same socket, so
// the page's access rule covers the signalling too. One peer per socket and
// camera; a new view of the same camera replaces it.
//
// What a stranger can make the server hold is bounded (the signalling
// messages themselves by the socket's bounds, webSockets.h):
// peers per socket, per camera and in all, views started per second per
// socket, candidates per peer, and a peer's time to connect.
//
// Thread contract: the web server's thread only (its GMainContext is
// `context`); each peer's GStreamer threads reach it through that context.
class webRtcPeers {
public:
    // A page shows every camera: room for a dozen cameras and a few more.
    static constexpr size_t maxPeersPerSocket = 16;
    // As many receivers of a camera as the RTSP server lets play.
    static constexpr size_t maxPeersPerCamera = 16;
    // Each peer is a pipeline with a handful of threads and sockets: some
    // 3 MB and 8 threads; this many is a few hundred threads at worst.
    static constexpr size_t maxPeers = 48;
    // A page starts its views at once and again after a failure: a burst of
    // maxPeersPerSocket, then viewsPerSecond; a page that asks faster gets
    // its views refused (and shows still pictures).
    static constexpr double viewsPerSecond = 2;
    // ICE and DTLS on a LAN take well under a second.
    static constexpr uint64_t connectNs = 15000000000u;
    // A browser gathers a few candidates an interface.
    static constexpr size_t maxCandidatesPerPeer = 32;

    // How a message reaches a socket, and a camera's encodings (null: no
    // such camera).
    using Send = std::function<void(uint64_t socket, const std::string& message)>;
    using Encodings = std::function<std::shared_ptr<ofxCameraEncodings>(int camera)>;

    webRtcPeers(GMainContext* context, Send send, Encodings encodings);
    ~webRtcPeers();
    webRtcPeers(const webRtcPeers&) = delete;
    webRtcPeers& operator=(const webRtcPeers&) = delete;

    // A page's messages. `codecs` are the RTP names of what it decodes;
    // `localAddress` the address it reached the server on.
    void view(uint64_t socket, int camera, const std::vector<std::string>& codecs, const std::string& localAddress);
    void answer(uint64_t socket, int camera, const std::string& sdp);
    void candidate(uint64_t socket, int camera, int mline, const std::string& line);
    void stop(uint64_t socket, int camera);
    // Its socket closed: its views end.
    void socketClosed(uint64_t socket);
    // The cameras there now: views of the others end.
    void camerasNow(const std::set<int>& present);
    // Ends the views that did not connect in time (nowNs on CLOCK_MONOTONIC).
    void tick(uint64_t nowNs);
    void closeAll();

    size_t size() const;
    size_t connected() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
