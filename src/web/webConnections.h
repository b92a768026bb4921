#pragma once
// The web page's connections, accepted here rather than by libsoup's own
// listener, so that each one is bounded, timed and can be closed by us:
//
// - libsoup 3.2 leaks the descriptor of every keep-alive connection whose
//   client closes it while it waits for the next request (mended upstream
//   in 3.3). A connection handed to libsoup with soup_server_accept_iostream,
//   on a server with no listener of its own, is ended by libsoup after its
//   one answer, so none ever waits idle inside libsoup; every answer says
//   "Connection: close" so that clients know. A WebSocket is its upgraded
//   connection and stays open.
// - At most limits.connections in all and limits.perPeer per peer (an
//   IPv4 address or an IPv6 /64, as PasswordGuesses counts them). A newcomer
//   over a bound takes the place of the connection that has waited longest
//   for its request (that peer's, or anybody's); when every one is being
//   answered, the newcomer is answered 503 and closed.
// - A request not read whole within limits.requestReadNs, and a connection
//   whose peer takes none of the data waiting for it for limits.sendStallNs, are
//   closed; TCP keep-alive finds peers that vanished.
// - A request refused on its headers (by libsoup or an early handler) that
//   announces a body gets its answer written here, and its connection is
//   closed: the body is never read.
// - When the process runs out of descriptors, the connections waiting are
//   refused (closed) with a descriptor kept in reserve, and accepting goes on
//   a moment later: the server never stops accepting for good.
//
// Thread contract: made, used and destroyed on the web server's thread, with
// the GMainContext it runs; nothing here may be called from another thread.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "NetworkAccess.h"
#include "web/webConnectionLimits.h"

class webConnections {
public:
    // After its answer libsoup closes a connection at once; one still open
    // this long after, or after we shut it down, is closed here.
    static constexpr uint64_t closingGraceNs = 5ull * 1000 * 1000 * 1000;
    // A refused request's client is given this long, and this many bytes of
    // its body read and dropped, to take its answer before the close (which
    // with unread data would reset the connection and lose the answer).
    static constexpr uint64_t refusalLingerNs = 2ull * 1000 * 1000 * 1000;
    static constexpr size_t refusalLingerBytes = 1024 * 1024;
    // Out of descriptors, accepting pauses this long before it tries again.
    static constexpr unsigned descriptorRetryMs = 200;
    // Connections accepted in one wake of the loop, so a flood of them
    // leaves room for the requests already open.
    static constexpr int acceptBatch = 32;
    // Connections the kernel holds for us while the loop is busy; beyond,
    // it refuses them.
    static constexpr int listenBacklog = 128;
    // How often the timeouts are looked at.
    static constexpr unsigned tickMs = 500;

    webConnections(SoupServer* server, GMainContext* context, webConnectionLimits limits = {});
    ~webConnections();
    webConnections(const webConnections&) = delete;
    webConnections& operator=(const webConnections&) = delete;

    // Listens on `address` (a numeric address; "localhost" is 127.0.0.1) and
    // starts accepting; false with `why` when it cannot.
    bool listen(const ListenAddress& address, std::string& why);
    // The port bound, once listening.
    int port() const { return boundPort; }
    // Stops accepting and closes every connection.
    void closeAll();

    // The socket a request came on (libsoup knows only the stream it was
    // handed), while its connection is open; nullptr otherwise.
    GSocket* socketOf(SoupServerMessage* message);

    // Whether a request's headers announce a body (chunked, or a length above 0).
    static bool announcesBody(SoupMessageHeaders* request);

    struct Connection;  // one accepted connection, while its socket is open

private:
    void accept();
    void acceptOne(GSocket* socket);
    void descriptorsExhausted();
    bool makeRoom(const std::string& peer);
    bool evictWaiting(const std::string* peer);
    void tick();
    void sweep();
    void shutDown(Connection& connection);
    void refuseUnread(Connection& connection);
    void refusalProgress(Connection& connection);
    void endRefusal(Connection& connection);
    void dropRefusal(Connection& connection);
    void watch(Connection& connection, GIOCondition condition);
    void release(Connection& connection);
    void letGoOfMessage(Connection& connection);
    Connection* of(SoupServerMessage* message);
    void startAccepting();

    static void onRequestStarted(SoupServer*, SoupServerMessage* message, gpointer self);
    static void onRequestRead(SoupServer*, SoupServerMessage* message, gpointer self);
    static void onRequestEnded(SoupServer*, SoupServerMessage* message, gpointer self);
    static void onGotHeaders(SoupServerMessage* message, gpointer self);
    static void onWroteInformational(SoupServerMessage* message, gpointer self);

    SoupServer* server;
    GMainContext* context;
    const webConnectionLimits limits;
    GSocket* listener = nullptr;
    GSource* acceptSource = nullptr;
    GSource* retrySource = nullptr;
    GSource* tickSource = nullptr;
    int reserveDescriptor = -1;
    int boundPort = 0;
    uint64_t nextId = 1;
    Connection* accepting = nullptr;  // the one being handed to libsoup now
    std::map<uint64_t, std::unique_ptr<Connection>> connections;
};
