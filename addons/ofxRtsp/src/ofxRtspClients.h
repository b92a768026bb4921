#pragma once
// Every connection of the server, from its first byte to its last
// reference: who may stay (the bounds of ofxRtsp.h), who goes, and when a
// closed client may be freed.
//
// gst-rtsp-server 1.22 schedules a client's close without holding a
// reference on it: when a send of its TCP (interleaved) stream fails (the
// peer closed or reset its connection while a stream thread wrote to it,
// GST_RTSP_EEOF or GST_RTSP_ESYS), the stream's send thread attaches an
// idle source to the server's context whose data is the bare client
// (do_send_data's "close in watch context"). The connection's watch sees
// the close first, at a higher priority, the client is finalized, and the
// idle then runs gst_rtsp_client_close() on freed memory: SIGSEGV, or a new
// client at the same address closed. So the table holds a reference on
// every client from its connection until kClosedClientHoldMs after its
// close, and longer while a close the library scheduled for it is pending.
//
// Thread contract: every member but connections() is called on the
// server's thread (the one running its GMainContext), where the library
// emits the signals that call it; connections() is read from any thread.

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ofxRtsp.h"

class ofxRtspClients {
public:
    ofxRtspClients(GstRTSPServer* server, GMainContext* context, const ofxRtspGuards& guards);
    // Gives back every reference still held, and leaves the library no
    // way back to the table (its signals, the server's and the clients'):
    // call once the server's loop has ended.
    ~ofxRtspClients();
    ofxRtspClients(const ofxRtspClients&) = delete;
    ofxRtspClients& operator=(const ofxRtspClients&) = delete;

    // A connection taken in (not yet heard): it stays when the bounds allow,
    // by closing another that holds no session if they must (evictable());
    // otherwise it is closed before its first request is heard.
    void connected(GstRTSPClient* client);
    void authenticated(GstRTSPClient* client);
    // 503 past a camera's clients or a connection's sessions.
    GstRTSPStatusCode preSetup(GstRTSPClient* client, GstRTSPContext* ctx);
    void setUp(GstRTSPClient* client, GstRTSPContext* ctx);
    void sessionMade(GstRTSPClient* client, GstRTSPSession* session);
    void sessionEnded(GstRTSPSession* session);
    void closed(GstRTSPClient* client);
    // An HTTP tunnel's GET about to be answered: refused (403 and closed,
    // with the POST joined to it) unless the tunnel check allows it.
    void tunnelResponse(GstRTSPClient* client, GstRTSPMessage* request, GstRTSPMessage* response);

    // The digest challenge last given to a client, while it may be given
    // again (so a flood of unauthenticated requests does not fill the
    // library's table of nonces); "" when a new one is due.
    std::string challengeOf(GstRTSPClient* client) const;
    void rememberChallenge(GstRTSPClient* client, const std::string& challenge);

    // Every kTickMs: connections without a session for too long, stalled
    // receivers, held clients whose time is up, expired sessions.
    void tick();
    // The server stops: every connection is closed.
    void closeAll();

    ofxRtspServer::Connections connections() const { return {openCount.load(), closingCount.load(), heldCount.load()}; }

    static constexpr unsigned kTickMs = 250;

private:
    int cameraOfPath(const char* path) const;

    struct Client {
        GstRTSPClient* client = nullptr;  // our reference
        std::string peer;
        int64_t connectedUs = 0;
        bool authenticated = false;
        bool closing = false;
        std::set<GstRTSPSession*> sessions;  // our references
        int64_t sessionlessSinceUs = 0;
        std::set<int> cameras;
        bool interleaved = false;
        uint64_t acknowledged = 0;
        int64_t stalledSinceUs = 0;
        std::string challenge;
        int64_t challengeUs = 0;
        int64_t closedUs = 0;
    };

    Client* find(GstRTSPClient* client);
    const Client* find(GstRTSPClient* client) const;
    // Closes the connection from the loop's next turn (never inside the
    // library's own dispatch of it); it no longer counts against a bound.
    void close(Client& c);
    // The connection to close for a newcomer over a bound: one of
    // `peer`'s (any peer's when empty) that holds no session; one never
    // authenticated first, then one of the peer that holds the most
    // connections (`ofPeer`), then the oldest. A flood's own connections so
    // make room for its newcomers, and a viewer that connects during it
    // keeps its place. nullptr when there is none.
    Client* evictable(const std::string& peer, const std::map<std::string, int>& ofPeer);
    void watchStall(Client& c, int64_t now);
    void freeSessions(Client& c);
    void release(Client& c);
    void report(int64_t now);
    void publishCounts();

    GstRTSPServer* server;
    GMainContext* context;
    GstRTSPSessionPool* pool;
    ofxRtspTunnelCheck tunnel;
    std::function<std::string(const std::string&)> peerOf;

    std::map<GstRTSPClient*, Client> open;
    std::vector<Client> held;
    std::map<int, int> clientsOfCamera;

    // What was refused or dropped since the last report line.
    struct Counts {
        int refused = 0, evicted = 0, idle = 0, stalled = 0, tunnels = 0;
        bool any() const { return refused || evicted || idle || stalled || tunnels; }
    } since;
    int64_t reportedUs = 0;

    std::atomic<int> openCount{0}, closingCount{0}, heldCount{0};
};
