#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "web/webPreviewEncoder.h"
#include "web/webSocketMessages.h"

class webRtcPeers;

// The pages' WebSockets (/api/events): each page's one connection for the
// state and for every preview it shows, so previews never take the
// browser's few connections to the host from the page's own requests.
// Protocol in web/webSocketMessages.h and docs/web.md ("The WebSocket").
//
// What waits for a socket is bounded: the state is newest-wins with one
// unacknowledged at a time; a camera's pictures are newest-wins with at
// most maxPicturesInFlight unacknowledged; a socket that leaves anything
// unacknowledged, or a ping unanswered, for stuckNs is closed, and so is one
// that sends more than maxIncomingBytesPerSecond (libsoup answers every
// ping with a pong, which would wait for a peer that does not read).
//
// Thread contract: the web server's thread only (libsoup's signals for the
// sockets arrive there). Nothing here waits: a send hands a copy to
// libsoup, which writes it when the socket takes it.
class webEventSockets {
public:
    // Pages open at once: each may hold what is bounded above.
    static constexpr size_t maxSockets = 32;
    // A camera's pictures a page has not acknowledged yet: two lets the next
    // picture travel while the page shows one, so a page across a network
    // still gets every picture made.
    static constexpr int maxPicturesInFlight = 2;
    // A socket that leaves a message unacknowledged, or hears nothing (not
    // even the answer to a ping), this long has stopped reading: a page
    // answers within a round trip, and a ping goes out every pingSeconds.
    static constexpr uint64_t stuckNs = 10000000000u;
    static constexpr guint pingSeconds = 4;
    // A page's messages are a few dozen bytes; room for a signalling
    // message (an SDP offer is a few KB).
    static constexpr guint64 maxIncomingBytes = 64 * 1024;
    // A page sends an acknowledgement a picture and a state, a few KB a
    // second; four of the largest messages a second is room enough. More is
    // a flood of the server's thread.
    static constexpr uint64_t maxIncomingBytesPerSecond = 4 * maxIncomingBytes;

    webEventSockets() = default;
    webEventSockets(const webEventSockets&) = delete;
    webEventSockets& operator=(const webEventSockets&) = delete;

    // A socket just opened on `tcp` (its connection's socket, from which
    // what the peer sent is counted; may be null), given the state to start
    // with. False (and the socket closed, with the reason) when maxSockets
    // are open.
    bool add(SoupWebsocketConnection* socket, GSocket* tcp, const std::string& stateJson);
    // The newest state (as GET /api/cameras gives it): sent to each socket
    // that has taken the one before, left for the others.
    void setState(const std::string& stateJson);
    // A camera's newest picture, for every socket that watches the camera.
    void offer(const std::shared_ptr<const webPreviewEncoder::Picture>& picture);
    // Closes the sockets stuck or flooding at nowNs (CLOCK_MONOTONIC).
    void closeMisbehaving(uint64_t nowNs);
    // The cameras some open socket watches.
    std::set<int> watched() const;
    size_t size() const { return sockets.size(); }
    // Closes every socket (going away) and forgets them.
    void closeAll();

    // Where the pages' live views are signalled (web/webRtcPeers.h); none:
    // their messages are ignored. Each socket is known there by its id.
    void setViews(webRtcPeers* views) { this->views = views; }
    // A text message for the socket `id`, if it is still open.
    void send(uint64_t id, const std::string& message);

private:
    struct CameraFlow {
        std::deque<uint64_t> inFlightSinceNs;  // one entry a picture sent, not acknowledged
        std::shared_ptr<const std::string> waiting;  // the newest picture not sent yet
    };
    struct Socket {
        SoupWebsocketConnection* connection = nullptr;
        GSocket* tcp = nullptr;
        uint64_t id = 0;             // as the live views know it
        std::string localAddress;    // the address the page reached us on
        uint64_t stateInFlight = 0;  // seq sent, not acknowledged; 0: none
        uint64_t stateSentNs = 0;
        bool stateWaiting = false;   // a newer state than the one in flight
        uint64_t heardNs = 0;        // the last message or pong from the page
        uint64_t windowStartNs = 0;  // the second the peer's bytes are counted in
        uint64_t receivedAtWindowStart = 0;
        bool closed = false;         // libsoup has closed it: forgotten at the next prune
        std::map<int, CameraFlow> cameras;  // the cameras it watches
    };

    static void onMessage(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer self);
    static void onPong(SoupWebsocketConnection* connection, GBytes* message, gpointer self);
    static void onClosed(SoupWebsocketConnection* connection, gpointer self);
    Socket* find(SoupWebsocketConnection* connection);
    void heard(Socket& socket, const char* data, size_t length);
    static bool received(const Socket& socket, uint64_t& bytes);
    void sendState(Socket& socket);
    void sendPicture(Socket& socket, CameraFlow& flow, std::shared_ptr<const std::string> bytes);
    static void close(Socket& socket, unsigned short code, const std::string& why);
    static bool open(const Socket& socket);
    void prune();

    void signal(Socket& socket, const webPageMessage& message);

    std::vector<std::unique_ptr<Socket>> sockets;
    webRtcPeers* views = nullptr;
    uint64_t nextId = 1;
    uint64_t stateSeq = 0;
    std::string stateMessage;  // the newest, as sent
};
