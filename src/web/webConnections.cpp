/*
 * Accepts TCP connections on a listening socket of its own, hands each to libsoup as a stream, and
 * follows it through a few states until its socket is closed. libsoup's signals move a connection
 * from Reading to Answering and Answered, or to Upgraded, while a timer closes those that
 * overstay. Methods that end a connection shut or close its socket but leave its entry in the map;
 * sweep() erases it later, so loops over the map stay valid. A request finds its connection
 * through an id stored on the message, so a late signal finds nothing rather than a freed entry.
 */
#include "webConnections.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>  // struct tcp_info with tcpi_bytes_acked; TCP_USER_TIMEOUT
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "PasswordGuesses.h"
#include "ofLog.h"

namespace {

// Keep-alive probes after a minute of silence, every 10 s, three unanswered:
// an open WebSocket whose peer vanished is found within 90 s.
const int keepAliveIdleS = 60;
const int keepAliveIntervalS = 10;
const int keepAliveProbes = 3;
// Data sent and unacknowledged this long: the peer is gone.
const unsigned unacknowledgedTimeoutMs = 30000;

// The name under which a message carries its connection's id. Ids start at 1, so a message without
// one reads as 0 and matches no connection.
const char* connectionKey = "eyeshare-connection";

// A monotonic clock: a change of the system's time can neither expire a connection early nor keep
// it longer. Only the difference of two readings has a meaning.
uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string addressText(GSocketAddress* address) {
    if (!G_IS_INET_SOCKET_ADDRESS(address)) return "";
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address)));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// An HTTP/1.1 answer that closes its connection: `headers` (but those that
// frame the message), then `body`.
std::string closingAnswer(guint status, const char* phrase, SoupMessageHeaders* headers, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + (phrase ? phrase : "") + "\r\n";
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        // The body is sent in one piece with its own length, so a length, chunking or keep-alive
        // taken over from the original headers would contradict what follows.
        if (!g_ascii_strcasecmp(name, "Content-Length") || !g_ascii_strcasecmp(name, "Connection") ||
            !g_ascii_strcasecmp(name, "Transfer-Encoding"))
            continue;
        out = out + name + ": " + value + "\r\n";
    }
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The answer libsoup was given for a request, as bytes to send ourselves.
std::string answerOf(SoupServerMessage* message) {
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_response_body(message));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty body may give a null pointer, which std::string must not be built from, even with
    // size 0.
    const std::string body(data ? data : "", size);
    g_bytes_unref(bytes);
    return closingAnswer(soup_server_message_get_status(message), soup_server_message_get_reason_phrase(message),
                         soup_server_message_get_response_headers(message), body);
}

// What a newcomer there is no room for is told, sent once without waiting.
const std::string& noRoomAnswer() {
    // Built at the first refusal and kept, so that refusing a flood of newcomers costs no
    // formatting for each.
    static const std::string text = [] {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
        std::string answer = closingAnswer(SOUP_STATUS_SERVICE_UNAVAILABLE, soup_status_get_phrase(SOUP_STATUS_SERVICE_UNAVAILABLE),
                                           headers, "too many connections to eyeshare's web page; try again\n");
        soup_message_headers_unref(headers);
        return answer;
    }();
    return text;
}

// Failures are ignored: a socket on which an option cannot be set goes on with the kernel's
// default.
void setOption(GSocket* socket, int level, int name, int value) { g_socket_set_option(socket, level, name, value, nullptr); }

// Destroying detaches the source from its context, so its callback does not run again; the unref
// gives up our own reference. The pointer is cleared, so a second call does nothing. A source may
// be destroyed from inside its own callback, since GLib holds a reference while dispatching.
void destroySource(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

void logRefusal(const std::string& what) {
    static ofLogRepeatLimiter repeats;
    if (auto r = repeats.admit(what)) ofLogWarning("webServer") << what << r;
}

}  // namespace

// One entry of the map. It has no destructor of its own, so release() must run before an entry is
// erased, or its socket, message, stream and watch would leak.
struct webConnections::Connection {
    enum class State {
        Reading,    // its request is being read
        Answering,  // libsoup is answering it
        Upgraded,   // a WebSocket
        Answered,   // libsoup is done with it and closes it
        Refusing,   // refused on its headers: we send the answer, drop the body
        Closing,    // shut down by us; libsoup closes it
    };
    webConnections* owner = nullptr;
    uint64_t id = 0;
    GSocket* socket = nullptr;  // a reference of ours: closed once the connection is
    std::string peer;
    State state = State::Reading;
    uint64_t acceptedNs = 0;
    uint64_t sinceNs = 0;  // in its state
    SoupServerMessage* message = nullptr;  // its request, a reference, while libsoup has it
    // What the peer has acknowledged, and when that last moved.
    uint64_t acked = 0;
    // Restarted when the answer begins, and then by tick() whenever bytes are acknowledged or none
    // are waiting.
    uint64_t progressNs = 0;
    // While refusing: the stream taken from libsoup, the answer, how far.
    GIOStream* stolen = nullptr;
    // Its callback holds a bare pointer to this entry, so it must be destroyed before the entry
    // is.
    GSource* source = nullptr;
    std::string answer;
    size_t sent = 0;
    size_t drained = 0;
};

webConnections::webConnections(SoupServer* server, GMainContext* context, webConnectionLimits limits)
    : server(server), context(context), limits(limits) {
    // A request that finished and one that was aborted share a handler: either way libsoup is done
    // with the message. `this` is the signals' data, by which the destructor finds and disconnects
    // them.
    g_signal_connect(server, "request-started", G_CALLBACK(onRequestStarted), this);
    g_signal_connect(server, "request-read", G_CALLBACK(onRequestRead), this);
    g_signal_connect(server, "request-finished", G_CALLBACK(onRequestEnded), this);
    g_signal_connect(server, "request-aborted", G_CALLBACK(onRequestEnded), this);
}

webConnections::~webConnections() {
    closeAll();
    // closeAll() leaves libsoup to notice the shut sockets, but no tick will follow to clean up
    // after it. So each socket is closed at once here and its references are dropped.
    for (auto& [id, connection] : connections) {
        g_socket_close(connection->socket, nullptr);
        release(*connection);
    }
    connections.clear();
    // libsoup may outlive this object and still emit signals, which would then reach freed memory.
    g_signal_handlers_disconnect_by_data(server, this);
    if (reserveDescriptor >= 0) close(reserveDescriptor);
}

bool webConnections::listen(const ListenAddress& address, std::string& why) {
    // Parses numeric addresses only and never asks DNS; "localhost" is the one name understood,
    // and it means IPv4 loopback.
    GInetAddress* inet = g_inet_address_new_from_string(address.host.c_str());
    if (!inet && address.host == "localhost") inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    if (!inet) {
        why = "cannot listen on " + address.host + ": give a numeric address";
        return false;
    }
    GSocketAddress* where = g_inet_socket_address_new(inet, static_cast<guint16>(address.port));
    GError* error = nullptr;
    const GSocketFamily family = g_inet_address_get_family(inet);
    listener = g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    g_object_unref(inet);
    // An IPv6 address is that address only, as libsoup's own listener has it.
    if (listener && family == G_SOCKET_FAMILY_IPV6) setOption(listener, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    // TRUE lets the address be bound again while old connections on it linger in the kernel, as
    // after a restart. Each step runs only if the one before succeeded, so `error` holds the first
    // failure.
    bool ok = listener && g_socket_bind(listener, where, TRUE, &error);
    if (ok) {
        g_socket_set_listen_backlog(listener, listenBacklog);
        ok = g_socket_listen(listener, &error);
    }
    g_object_unref(where);
    if (!ok) {
        why = "cannot listen on " + address.text() + ": " + (error ? error->message : "unknown error");
        g_clear_error(&error);
        if (listener) g_object_unref(listener);
        listener = nullptr;
        return false;
    }
    // accept() takes connections until the kernel has none left; on a blocking listener that last
    // call would halt the whole loop.
    g_socket_set_blocking(listener, FALSE);
    // Read back from the socket because port 0 asks the kernel to choose one: the real number is
    // known only after binding.
    GSocketAddress* bound = g_socket_get_local_address(listener, nullptr);
    boundPort = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : address.port;
    if (bound) g_object_unref(bound);
    startAccepting();
    tickSource = g_timeout_source_new(tickMs);
    g_source_set_callback(
        tickSource,
        [](gpointer self) -> gboolean {
            static_cast<webConnections*>(self)->tick();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(tickSource, context);
    return true;
}

// Called by listen(), and again by the retry timer after a shortage. The reserve is opened only
// when it was spent; if that fails it stays -1, and the next shortage just pauses accepting.
void webConnections::startAccepting() {
    // A descriptor kept free, to take (and close) waiting connections with
    // when the process has no other.
    if (reserveDescriptor < 0) reserveDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    acceptSource = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(acceptSource,
                          G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
                              static_cast<webConnections*>(self)->accept();
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(acceptSource, context);
}

void webConnections::accept() {
    // closeAll() clears acceptSource together with the listener, so testing it ends the batch
    // before a listener that is gone is used. Connections beyond the batch keep the listener
    // readable and wake the loop again: 40 waiting are taken as 32, then 8.
    for (int i = 0; i < acceptBatch && acceptSource; ++i) {
        GError* error = nullptr;
        GSocket* socket = g_socket_accept(listener, nullptr, &error);
        if (!socket) {
            const bool none = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED);
            g_error_free(error);
            if (none) return;
            if (gone) continue;  // reset by its peer before it was taken
            // Out of descriptors (or memory): never a loop that spins on it.
            descriptorsExhausted();
            return;
        }
        acceptOne(socket);
        // An admitted connection has taken its own reference by now; a refused socket is freed
        // here.
        g_object_unref(socket);
    }
}

void webConnections::descriptorsExhausted() {
    logRefusal("out of file descriptors: web connections are refused until some are free");
    // With the reserve given back, each waiting connection can be taken and
    // closed at once, rather than left to wait for a server that cannot
    // answer it.
    if (reserveDescriptor >= 0) {
        // Closing the reserve frees one descriptor, which each turn of the loop uses for a waiting
        // connection and gives back at once. The listener does not block, so an empty queue ends
        // the loop; the bound keeps steady new arrivals from holding it.
        close(reserveDescriptor);
        reserveDescriptor = -1;
        const int fd = g_socket_get_fd(listener);
        for (int i = 0; i < listenBacklog; ++i) {
            const int taken = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken < 0) break;
            close(taken);
        }
    }
    // The listener stays readable while connections wait, so a source left in place would wake the
    // loop over and over. Accepting rests until the retry timer calls startAccepting().
    destroySource(acceptSource);
    retrySource = g_timeout_source_new(descriptorRetryMs);
    g_source_set_callback(
        retrySource,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<webConnections*>(data);
            // Only our reference is dropped here: returning G_SOURCE_REMOVE makes GLib destroy the
            // source itself.
            g_source_unref(self->retrySource);
            self->retrySource = nullptr;
            self->startAccepting();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(retrySource, context);
}

void webConnections::acceptOne(GSocket* socket) {
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    if (!remote || !local) {  // gone already
        if (remote) g_object_unref(remote);
        if (local) g_object_unref(local);
        g_socket_close(socket, nullptr);
        return;
    }
    const std::string peer = PasswordGuesses::peerOf(addressText(remote));
    // Sockets closed since the last tick must not count against the limits, or a newcomer could be
    // refused for a place already free.
    sweep();
    if (!makeRoom(peer)) {
        logRefusal("web connections refused: every one of the " + std::to_string(limits.connections) +
                   " (or the peer's " + std::to_string(limits.perPeer) + ") is being answered");
        const std::string& answer = noRoomAnswer();
        // One attempt, its result unchecked: the newcomer is closed whether or not the answer got
        // through. Shutting the sending side then marks the answer's end.
        g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
        g_socket_shutdown(socket, FALSE, TRUE, nullptr);
        g_socket_close(socket, nullptr);
        g_object_unref(remote);
        g_object_unref(local);
        return;
    }
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, keepAliveIdleS);
    setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, keepAliveIntervalS);
    setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, keepAliveProbes);
    setOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(unacknowledgedTimeoutMs));

    auto made = std::make_unique<Connection>();
    // The map holds a pointer to the entry, so this reference stays good when the map grows or the
    // pointer is moved into it.
    Connection& connection = *made;
    connection.owner = this;
    connection.id = nextId++;
    connection.socket = G_SOCKET(g_object_ref(socket));
    connection.peer = peer;
    connection.acceptedNs = connection.sinceNs = connection.progressNs = nowNs();
    connections[connection.id] = std::move(made);

    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    // The signal for a new request names the message but not its connection. While this is set,
    // onRequestStarted() takes a message as belonging to this connection; outside the call it is
    // null and such signals are ignored. The entry must therefore be in the map, complete, before
    // the call.
    accepting = &connection;
    soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, nullptr);
    accepting = nullptr;
    g_object_unref(stream);
    g_object_unref(remote);
    g_object_unref(local);
}

// The peer's own bound is tested first, so a peer at its limit can displace only its own
// connections. With the defaults, a peer holding 64 replaces one of those, while a peer holding 10
// when 256 are open may replace anybody's. Closing entries do not count: their sockets are already
// shut.
bool webConnections::makeRoom(const std::string& peer) {
    size_t all = 0, ofPeer = 0;
    for (const auto& [id, connection] : connections) {
        if (connection->state == Connection::State::Closing) continue;
        ++all;
        ofPeer += connection->peer == peer;
    }
    if (ofPeer >= limits.perPeer) return evictWaiting(&peer);
    if (all >= limits.connections) return evictWaiting(nullptr);
    return true;
}

// The connection (the peer's, when given) that has waited longest for its
// request, or is only being refused, gives way.
bool webConnections::evictWaiting(const std::string* peer) {
    // Age counts from the accept, not from the last change of state. Of three accepted at 1, 3 and
    // 5 s, the first being answered and the others still waiting, the one from 3 s goes. With none
    // waiting the result is false and the newcomer is refused.
    Connection* oldest = nullptr;
    for (const auto& [id, connection] : connections) {
        const bool waiting =
            connection->state == Connection::State::Reading || connection->state == Connection::State::Refusing;
        if (!waiting || (peer && connection->peer != *peer)) continue;
        if (!oldest || connection->acceptedNs < oldest->acceptedNs) oldest = connection.get();
    }
    if (!oldest) return false;
    logRefusal("web connections waiting for their request were closed to make room for newer ones");
    // A refused connection is ours alone and can be closed outright; one being read is still in
    // libsoup's hands and is only shut down. Both end as Closing, so neither is counted or chosen
    // again.
    if (oldest->state == Connection::State::Refusing)
        endRefusal(*oldest);
    else
        shutDown(*oldest);
    return true;
}

void webConnections::tick() {
    // Closed sockets are dropped first, so the loop below does not ask for a descriptor that is
    // gone. The loop only changes states and closes sockets; the sweep at the end erases what it
    // closed.
    sweep();
    const uint64_t now = nowNs();
    for (auto& [id, entry] : connections) {
        Connection& c = *entry;
        switch (c.state) {
            case Connection::State::Reading:
                // Counted from the accept, so a client sending its request a byte at a time gains
                // no extra time. With ticks 500 ms apart, the 15 s default takes effect between
                // about 15 and 15.5 s.
                if (now - c.acceptedNs > limits.requestReadNs) {
                    logRefusal("web connections closed: no whole request within " +
                               std::to_string(limits.requestReadNs / 1000000) + " ms");
                    shutDown(c);
                }
                break;
            case Connection::State::Answering:
            case Connection::State::Upgraded: {
                const int fd = g_socket_get_fd(c.socket);
                int waiting = 0;
                tcp_info info{};
                socklen_t length = sizeof info;
                // SIOCOUTQ gives the bytes still queued for the peer, those sent but
                // unacknowledged included. If either call fails, this connection is not judged in
                // this tick.
                if (ioctl(fd, SIOCOUTQ, &waiting) != 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
                    break;
                // An empty queue means the peer owes nothing, so an idle WebSocket never stalls.
                // With 2000 bytes queued and the acknowledged count stuck at 5000, the time runs
                // on; a single further byte acknowledged restarts it.
                if (waiting == 0 || info.tcpi_bytes_acked != c.acked) {
                    c.acked = info.tcpi_bytes_acked;
                    c.progressNs = now;
                } else if (now - c.progressNs > limits.sendStallNs) {
                    logRefusal("web connections closed: their peer took nothing for " +
                               std::to_string(limits.sendStallNs / 1000000) + " ms");
                    shutDown(c);
                }
                break;
            }
            case Connection::State::Answered:
                // libsoup normally closes the connection itself after the answer; this catches one
                // that is still open when the grace is over.
                if (now - c.sinceNs > closingGraceNs) shutDown(c);
                break;
            case Connection::State::Refusing:
                if (now - c.sinceNs > refusalLingerNs) endRefusal(c);
                break;
            case Connection::State::Closing:
                // libsoup has not noticed: the descriptor is freed all the same.
                if (now - c.sinceNs > closingGraceNs) g_socket_close(c.socket, nullptr);
                break;
        }
    }
    sweep();
}

// Our reference is to the same GSocket that libsoup's stream uses, so a close by either side shows
// here. While the server runs, this is the one place that erases entries, so it must not be called
// from inside a loop over the map.
void webConnections::sweep() {
    for (auto it = connections.begin(); it != connections.end();) {
        if (!g_socket_is_closed(it->second->socket)) {
            ++it;
            continue;
        }
        release(*it->second);
        it = connections.erase(it);
    }
}

void webConnections::shutDown(Connection& c) {
    // libsoup (or the WebSocket) then reads the end and closes the connection
    // through its own path.
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    // The descriptor stays open because libsoup still works with it. If it is not closed within
    // closingGraceNs of this moment, tick() closes it.
    c.state = Connection::State::Closing;
    c.sinceNs = nowNs();
}

void webConnections::closeAll() {
    // The sources go first, so no callback can accept, retry or tick on a half-closed server.
    // Without ticks nothing sweeps either: entries stay in the map until the destructor. Pointers
    // are cleared, so a second call is harmless.
    for (GSource** source : {&acceptSource, &retrySource, &tickSource}) destroySource(*source);
    if (listener) {
        g_socket_close(listener, nullptr);
        g_object_unref(listener);
        listener = nullptr;
    }
    for (auto& [id, connection] : connections) {
        if (connection->state == Connection::State::Refusing)
            endRefusal(*connection);
        else if (connection->state != Connection::State::Closing)
            shutDown(*connection);
    }
}

// The message must also still be the one the connection holds. Once letGoOfMessage() has run,
// later signals for that message get nullptr here and change nothing.
webConnections::Connection* webConnections::of(SoupServerMessage* message) {
    const auto id = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(message), connectionKey));
    auto it = connections.find(id);
    return it == connections.end() || it->second->message != message ? nullptr : it->second.get();
}

// By the connection's id alone: a WebSocket's request is let go of once its
// upgrade is written, before the socket is handed on.
GSocket* webConnections::socketOf(SoupServerMessage* message) {
    // The socket is lent, without a reference for the caller. Ids are not reused, so a request
    // whose connection was swept gets nullptr, not another client's socket.
    const auto id = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(message), connectionKey));
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second->socket;
}

// The handlers carry `this` and the message may live on in libsoup, so they are disconnected
// before our reference goes. Does nothing when no message is held.
void webConnections::letGoOfMessage(Connection& c) {
    if (!c.message) return;
    g_signal_handlers_disconnect_by_data(c.message, this);
    g_object_unref(c.message);
    c.message = nullptr;
}

// What a refusal holds: its watch and the stream taken from libsoup.
void webConnections::dropRefusal(Connection& c) {
    // The watch goes before the stream, so it cannot fire on a socket being closed. For a
    // connection that is not being refused, both steps do nothing.
    destroySource(c.source);
    if (c.stolen) {
        g_io_stream_close(c.stolen, nullptr, nullptr);
        g_object_unref(c.stolen);
        c.stolen = nullptr;
    }
}

// Leaves the socket pointer null, which sweep() could not examine, so the entry must be erased
// straight after.
void webConnections::release(Connection& c) {
    dropRefusal(c);
    letGoOfMessage(c);
    g_object_unref(c.socket);
    c.socket = nullptr;
}

// Refused on its headers, with a body announced: the answer is sent here,
// the connection's sending side shut, and what the client still sends
// dropped (within bounds) so it can read the answer before the close.
void webConnections::refuseUnread(Connection& c) {
    // The answer is copied while the message is still held and libsoup still has the connection;
    // afterwards it is sent from this copy.
    c.answer = answerOf(c.message);
    SoupServerMessage* message = c.message;
    // letGoOfMessage() gives up the connection's reference, yet the message is needed once more to
    // take the stream, hence one of our own. Letting go first also means that signals raised by
    // the taking no longer find this connection.
    g_object_ref(message);
    letGoOfMessage(c);
    c.stolen = soup_server_message_steal_connection(message);
    g_object_unref(message);
    if (!c.stolen) {
        shutDown(c);
        return;
    }
    c.state = Connection::State::Refusing;
    c.sinceNs = nowNs();
    watch(c, G_IO_OUT);
}

// A connection has one watch at a time. refusalProgress() calls this from inside the old watch's
// callback; that source, once destroyed, does not fire again although its callback returns
// G_SOURCE_CONTINUE.
void webConnections::watch(Connection& c, GIOCondition condition) {
    destroySource(c.source);
    c.source = g_socket_create_source(c.socket, condition, nullptr);
    g_source_set_callback(c.source,
                          G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                              auto* connection = static_cast<Connection*>(data);
                              connection->owner->refusalProgress(*connection);
                              return G_SOURCE_CONTINUE;
                          }),
                          &c, nullptr);
    g_source_attach(c.source, context);
}

void webConnections::refusalProgress(Connection& c) {
    char dropped[16384];
    // Two phases in one loop: while part of the answer is unsent it sends, then it reads and drops
    // the body. WOULD_BLOCK returns and leaves the watch to call again; any other error ends the
    // refusal.
    for (;;) {
        GError* error = nullptr;
        const bool sending = c.sent < c.answer.size();
        const gssize n = sending ? g_socket_send(c.socket, c.answer.data() + c.sent, c.answer.size() - c.sent, nullptr, &error)
                                 : g_socket_receive(c.socket, dropped, sizeof dropped, nullptr, &error);
        if (n < 0) {
            const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            if (!later) endRefusal(c);
            return;
        }
        if (!sending && n == 0) return endRefusal(c);  // the client has closed
        if (sending) {
            c.sent += static_cast<size_t>(n);
            if (c.sent < c.answer.size()) continue;
            // Ends the answer for the client while its own data can still arrive. From here the
            // socket is watched for reading, so the function returns rather than reading at once.
            g_socket_shutdown(c.socket, FALSE, TRUE, nullptr);
            return watch(c, G_IO_IN);
        }
        c.drained += static_cast<size_t>(n);
        // Exactly the limit is still allowed: 64 full reads of 16384 bytes make 1048576, and the
        // next byte ends the refusal.
        if (c.drained > refusalLingerBytes) return endRefusal(c);
    }
}

// Callers may be looping over the map or running in this entry's own watch, so the entry stays;
// its closed socket lets the next sweep erase it.
void webConnections::endRefusal(Connection& c) {
    dropRefusal(c);
    g_socket_close(c.socket, nullptr);
    c.state = Connection::State::Closing;
    c.sinceNs = nowNs();
}

void webConnections::onRequestStarted(SoupServer*, SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<webConnections*>(data);
    Connection* c = self->accepting;
    if (!c || c->message) return;  // one request a connection here
    // The reference keeps the message's address from being reused, which the comparison in of()
    // relies on.
    c->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
    g_object_set_data(G_OBJECT(message), connectionKey, reinterpret_cast<gpointer>(static_cast<uintptr_t>(c->id)));
    g_signal_connect(message, "got-headers", G_CALLBACK(onGotHeaders), self);
    g_signal_connect(message, "wrote-informational", G_CALLBACK(onWroteInformational), self);
}

// Runs after libsoup's own handler, which calls the early handlers.
void webConnections::onGotHeaders(SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<webConnections*>(data);
    Connection* c = self->of(message);
    if (!c) return;
    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    // A status already set this early means the request was refused on its headers; 0 means it is
    // still to be answered.
    const guint status = soup_server_message_get_status(message);
    if (status == 0 && soup_message_headers_get_one(request, "Upgrade")) return;  // a WebSocket's handshake
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
    if (status == 0) return;
    // A refusal with no body announced is left to libsoup, which has nothing unread to wait for
    // and sends the answer itself.
    if (announcesBody(request)) self->refuseUnread(*c);
}

bool webConnections::announcesBody(SoupMessageHeaders* request) {
    const SoupEncoding encoding = soup_message_headers_get_encoding(request);
    return encoding == SOUP_ENCODING_CHUNKED ||
           (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(request) > 0);
}

void webConnections::onWroteInformational(SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<webConnections*>(data);
    Connection* c = self->of(message);
    // Other informational answers, such as 100 Continue, raise this signal too; only 101 makes the
    // connection a WebSocket.
    if (!c || soup_server_message_get_status(message) != SOUP_STATUS_SWITCHING_PROTOCOLS) return;
    c->state = Connection::State::Upgraded;
    c->sinceNs = nowNs();
    // From here of() no longer matches, so the request's end cannot turn an Upgraded connection
    // into Answered, which tick() would shut after the grace.
    self->letGoOfMessage(*c);
}

void webConnections::onRequestRead(SoupServer*, SoupServerMessage* message, gpointer data) {
    Connection* c = static_cast<webConnections*>(data)->of(message);
    // A connection already shut down or upgraded must not fall back to Answering.
    if (!c || c->state != Connection::State::Reading) return;
    c->state = Connection::State::Answering;
    // The stall time starts with the answer; counted from the accept, a slow upload would use up
    // part of it.
    c->sinceNs = c->progressNs = nowNs();
}

void webConnections::onRequestEnded(SoupServer*, SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<webConnections*>(data);
    Connection* c = self->of(message);
    if (!c) return;
    self->letGoOfMessage(*c);
    // Closing keeps its own starting time, so a late end of the request does not prolong the
    // grace.
    if (c->state == Connection::State::Closing) return;
    c->state = Connection::State::Answered;
    c->sinceNs = nowNs();
}
