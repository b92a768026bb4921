/*
 * Sends each page its state and camera previews over one WebSocket, paced by the page's own
 * acknowledgements. setState and offer push new data in: a socket with room gets it at once,
 * otherwise only the newest is kept, and heard releases it when the acknowledgement arrives.
 * Closing takes two steps: close starts it and drops what waited, and prune frees the entry later,
 * once its closed flag is set, so a loop over the sockets does not lose the element it is on.
 * closeMisbehaving has to be called again and again, as no timer here does it.
 */
#include "web/webSockets.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "web/webFrameSlot.h"
#include "web/webRtcPeers.h"
#include "web/webSocketMessages.h"

namespace {
constexpr uint64_t secondNs = 1000000000u;

// The address of our end of the connection, as ICE names it ("127.0.0.1",
// "::1"); an IPv4 peer on an IPv6 socket is given its IPv4 address.
std::string localAddressOf(GSocket* tcp) {
    // This is a new reference, let go at the end; the GInetAddress inside belongs to it and is not
    // released separately.
    GSocketAddress* local = tcp ? g_socket_get_local_address(tcp, nullptr) : nullptr;
    if (!local) return "";
    std::string text;
    if (G_IS_INET_SOCKET_ADDRESS(local)) {
        GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local));
        gchar* shown = g_inet_address_to_string(address);
        text = shown ? shown : "";
        g_free(shown);
        if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text = text.substr(7);
    }
    g_object_unref(local);
    return text;
}
}  // namespace

bool webEventSockets::open(const Socket& socket) {
    // A connection whose closing has begun is already not open here, though its closed flag is
    // still false, so nothing more is sent on it.
    return !socket.closed && soup_websocket_connection_get_state(socket.connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

// Leaves the entry in the list, so callers may close while walking the sockets; a second call
// sends nothing more.
void webEventSockets::close(Socket& socket, unsigned short code, const std::string& why) {
    if (open(socket)) soup_websocket_connection_close(socket.connection, code, why.empty() ? nullptr : why.c_str());
    // What waited for it is let go now; libsoup's own queue ends with the close.
    socket.cameras.clear();
    socket.stateWaiting = false;
}

webEventSockets::Socket* webEventSockets::find(SoupWebsocketConnection* connection) {
    for (auto& socket : sockets)
        if (socket->connection == connection) return socket.get();
    return nullptr;
}

// Must run outside loops over the sockets, since it erases from the list. The handlers are
// disconnected before the reference is dropped, so a connection kept alive elsewhere no longer
// calls into this object.
void webEventSockets::prune() {
    for (auto it = sockets.begin(); it != sockets.end();) {
        if (!(*it)->closed) {
            ++it;
            continue;
        }
        if (views) views->socketClosed((*it)->id);
        g_signal_handlers_disconnect_by_data((*it)->connection, this);
        g_object_unref((*it)->connection);
        if ((*it)->tcp) g_object_unref((*it)->tcp);
        it = sockets.erase(it);
    }
}

// What the peer has sent on the connection so far (TCP's count).
bool webEventSockets::received(const Socket& socket, uint64_t& bytes) {
    const int fd = socket.tcp ? g_socket_get_fd(socket.tcp) : -1;
    tcp_info info{};
    socklen_t length = sizeof info;
    // The kernel writes back how much of the structure it filled. An older one may stop before
    // this counter, which is then unknown rather than zero, and closeMisbehaving skips its flood
    // check.
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return false;
    bytes = info.tcpi_bytes_received;
    return true;
}

bool webEventSockets::add(SoupWebsocketConnection* connection, GSocket* tcp, const std::string& stateJson) {
    // Closed entries go first, so they take up no places among the maxSockets.
    prune();
    if (sockets.size() >= maxSockets) {
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "too many pages open");
        return false;
    }
    // stateJson is used only while no state is stored; after that a new page gets the newest
    // stored message. Counting from 1 leaves 0 free to mean no state in flight.
    if (stateMessage.empty()) stateMessage = webStateMessage(++stateSeq, stateJson);
    auto socket = std::make_unique<Socket>();
    socket->connection = static_cast<SoupWebsocketConnection*>(g_object_ref(connection));
    socket->heardNs = socket->windowStartNs = webFrameSlot::nowNs();
    if (tcp) socket->tcp = static_cast<GSocket*>(g_object_ref(tcp));
    socket->id = nextId++;
    socket->localAddress = localAddressOf(tcp);
    // TCP's count already includes the HTTP request that opened the socket, so the first window
    // starts from here and not from zero.
    received(*socket, socket->receivedAtWindowStart);
    soup_websocket_connection_set_max_incoming_payload_size(connection, maxIncomingBytes);
    soup_websocket_connection_set_keepalive_interval(connection, pingSeconds);
    g_signal_connect(connection, "message", G_CALLBACK(onMessage), this);
    g_signal_connect(connection, "pong", G_CALLBACK(onPong), this);
    g_signal_connect(connection, "closed", G_CALLBACK(onClosed), this);
    sendState(*socket);
    sockets.push_back(std::move(socket));
    return true;
}

void webEventSockets::sendState(Socket& socket) {
    if (!open(socket)) return;
    soup_websocket_connection_send_text(socket.connection, stateMessage.c_str());
    socket.stateInFlight = stateSeq;
    socket.stateSentNs = webFrameSlot::nowNs();
    socket.stateWaiting = false;
}

void webEventSockets::setState(const std::string& stateJson) {
    stateMessage = webStateMessage(++stateSeq, stateJson);
    for (auto& socket : sockets) {
        if (socket->stateInFlight == 0) sendState(*socket);
        else socket->stateWaiting = true;
    }
}

// heard passes flow.waiting itself, so bytes is taken by value: the copy holds the string while
// that member is reset. The send time goes to the back, which keeps the oldest unacknowledged
// picture at the front.
void webEventSockets::sendPicture(Socket& socket, CameraFlow& flow, std::shared_ptr<const std::string> bytes) {
    if (!open(socket)) return;
    soup_websocket_connection_send_binary(socket.connection, bytes->data(), bytes->size());
    flow.inFlightSinceNs.push_back(webFrameSlot::nowNs());
    flow.waiting.reset();
}

void webEventSockets::offer(const std::shared_ptr<const webPreviewEncoder::Picture>& picture) {
    std::shared_ptr<const std::string> bytes;  // made once, for the first socket that wants it
    for (auto& socket : sockets) {
        auto flow = socket->cameras.find(picture->camera);
        if (flow == socket->cameras.end() || !open(*socket)) continue;
        if (!bytes) bytes = std::make_shared<const std::string>(webPictureMessage(picture->camera, picture->sequence, picture->jpeg));
        // With two in flight, a third picture waits and a fourth replaces it; the next
        // acknowledgement sends the fourth.
        if (flow->second.inFlightSinceNs.size() < static_cast<size_t>(maxPicturesInFlight))
            sendPicture(*socket, flow->second, bytes);
        else
            flow->second.waiting = bytes;  // the newest wins
    }
}

void webEventSockets::heard(Socket& socket, const char* data, size_t length) {
    socket.heardNs = webFrameSlot::nowNs();
    if (!data) return;  // a binary message: none is defined from a page yet
    webPageMessage message;
    std::string why;
    if (!parsePageMessage(data, length, message, why)) return close(socket, SOUP_WEBSOCKET_CLOSE_BAD_DATA, why);
    switch (message.kind) {
        case webPageMessage::Kind::watch: {
            // The new list replaces the old one. A camera in both keeps its flow, so its pictures
            // in flight still count against the limit; one left out loses its waiting picture, and
            // a late acknowledgement for it is ignored below.
            std::map<int, CameraFlow> watching;
            for (int camera : message.cameras) {
                auto kept = socket.cameras.find(camera);
                watching[camera] = kept == socket.cameras.end() ? CameraFlow{} : std::move(kept->second);
            }
            socket.cameras.swap(watching);
            break;
        }
        case webPageMessage::Kind::stateTaken:
            // With state 5 in flight and 6 and 7 set meanwhile, acknowledging 5 sends 7, and 6 is
            // never sent. A repeated 5 then changes nothing.
            if (message.seq != socket.stateInFlight) break;
            socket.stateInFlight = 0;
            if (socket.stateWaiting) sendState(socket);
            break;
        case webPageMessage::Kind::pictureTaken: {
            auto flow = socket.cameras.find(message.camera);
            if (flow == socket.cameras.end() || flow->second.inFlightSinceNs.empty()) break;
            // An acknowledgement names only the camera, so it is taken for the oldest picture in
            // flight.
            flow->second.inFlightSinceNs.pop_front();
            if (flow->second.waiting) sendPicture(socket, flow->second, flow->second.waiting);
            break;
        }
        case webPageMessage::Kind::view:
        case webPageMessage::Kind::answer:
        case webPageMessage::Kind::candidate:
        case webPageMessage::Kind::stop: signal(socket, message); break;
        case webPageMessage::Kind::other: break;
    }
}

// The views are given the socket's id, not a pointer that prune would leave dangling; send finds
// the socket again by that id.
void webEventSockets::signal(Socket& socket, const webPageMessage& message) {
    if (!views) return;
    switch (message.kind) {
        case webPageMessage::Kind::view:
            return views->view(socket.id, message.camera, message.codecs, socket.localAddress);
        case webPageMessage::Kind::answer: return views->answer(socket.id, message.camera, message.text);
        case webPageMessage::Kind::candidate:
            return views->candidate(socket.id, message.camera, message.mline, message.text);
        case webPageMessage::Kind::stop: return views->stop(socket.id, message.camera);
        default: return;
    }
}

// Ids only count up, so a message for a page that has gone is dropped instead of reaching a newer
// page.
void webEventSockets::send(uint64_t id, const std::string& message) {
    for (auto& socket : sockets)
        if (socket->id == id && open(*socket)) return soup_websocket_connection_send_text(socket->connection, message.c_str());
}

void webEventSockets::onMessage(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer self) {
    Socket* socket = static_cast<webEventSockets*>(self)->find(connection);
    if (!socket || !open(*socket)) return;
    gsize length = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(message, &length));
    const bool text = type == SOUP_WEBSOCKET_DATA_TEXT;
    // Null tells heard the message is binary, so an empty text message goes in as "" and is
    // refused by the parser instead of being ignored.
    static_cast<webEventSockets*>(self)->heard(*socket, text ? (data ? data : "") : nullptr, text ? length : 0);
}

void webEventSockets::onPong(SoupWebsocketConnection* connection, GBytes*, gpointer self) {
    if (Socket* socket = static_cast<webEventSockets*>(self)->find(connection)) socket->heardNs = webFrameSlot::nowNs();
}

void webEventSockets::onClosed(SoupWebsocketConnection* connection, gpointer self) {
    // Forgotten at the next prune: this may come while a loop walks the sockets.
    if (Socket* socket = static_cast<webEventSockets*>(self)->find(connection)) socket->closed = true;
}

void webEventSockets::closeMisbehaving(uint64_t nowNs) {
    prune();
    for (auto& socket : sockets) {
        if (!open(*socket)) continue;
        uint64_t bytes = 0;
        if (received(*socket, bytes)) {
            // Tested before the second is over: more than 256 KiB since the window's start closes
            // the socket at once. The window restarts at the first call at least a second after it
            // began.
            if (bytes - socket->receivedAtWindowStart > maxIncomingBytesPerSecond) {
                close(*socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                      "sent more than " + std::to_string(maxIncomingBytesPerSecond / 1024) + " KiB in a second");
                continue;
            }
            if (nowNs - socket->windowStartNs >= secondNs) {
                socket->windowStartNs = nowNs;
                socket->receivedAtWindowStart = bytes;
            }
        }
        // The maximum stands for nothing in flight and fails the test below. With a state sent at
        // 5 s and a picture at 3 s, oldest becomes 3 s, and the socket is closed once nowNs is
        // past 13 s.
        uint64_t oldest = socket->stateInFlight ? socket->stateSentNs : std::numeric_limits<uint64_t>::max();
        for (const auto& [camera, flow] : socket->cameras)
            if (!flow.inFlightSinceNs.empty()) oldest = std::min(oldest, flow.inFlightSinceNs.front());
        const std::string during = " for " + std::to_string(stuckNs / secondNs) + " seconds";
        // The times are unsigned, so each is compared before it is subtracted: something sent or
        // heard after nowNs was taken would otherwise wrap round to a huge age.
        if (oldest < nowNs && nowNs - oldest > stuckNs)
            close(*socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "took no message" + during);
        else if (nowNs > socket->heardNs && nowNs - socket->heardNs > stuckNs)
            close(*socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "answered no ping" + during);
    }
}

// Pages watching cameras 1, 2 and 2, 3 give 1, 2, 3: a camera shared by pages appears once.
std::set<int> webEventSockets::watched() const {
    std::set<int> cameras;
    for (const auto& socket : sockets)
        if (open(*socket))
            for (const auto& [camera, flow] : socket->cameras) cameras.insert(camera);
    return cameras;
}

void webEventSockets::closeAll() {
    for (auto& socket : sockets) {
        close(*socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "");
        // Set here without waiting for libsoup's closed signal, so that the prune below forgets
        // every socket now.
        socket->closed = true;
    }
    prune();
}
