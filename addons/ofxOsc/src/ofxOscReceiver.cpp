/*
 * Receives UDP datagrams on a background thread and hands their decoded messages to the owner
 * through a queue guarded by queueMutex. Setup binds the socket and starts the thread last; the
 * thread sleeps in poll on the socket and on an eventfd that stop writes to. Each datagram is
 * decoded, then queued whole or counted as dropped or malformed. The warnings about those counts
 * are also prompted from the owner's calls, so they appear even when no more datagrams come.
 */
#include "ofxOscReceiver.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ofLog.h"
#include "ofxOscPacketCodec.h"
#include "ofxOscRateLimitedCount.h"

namespace {
const char* module = "ofxOscReceiver";
// The largest UDP payload over IPv4.
constexpr std::size_t maxDatagram = 65536;
}  // namespace

ofxOscReceiver::ofxOscReceiver()
    : dropped(module, "messages: the queue was full (" + std::to_string(maxWaitingMessages) + " waiting)"),
      malformed(module, "datagrams that were not OSC") {}

ofxOscReceiver::~ofxOscReceiver() {
    // The thread has to be joined first: only then are the counts final and the flushes complete.
    stop();
    dropped.flush();
    malformed.flush();
}

namespace {
// A numeric address (or "localhost") as a socket address; "" is every IPv4 interface.
bool listenAddress(const std::string& given, int port, sockaddr_storage& address, socklen_t& length) {
    const std::string text = given == "localhost" ? "127.0.0.1" : given;
    address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Empty text skips the parse and takes the any-address below; other text that is not IPv4 goes
    // on to the IPv6 attempt.
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        if (text.empty()) v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    // Brackets around an IPv6 address are taken off, so "[::1]" is parsed as "::1". A bare "[]" is
    // left as it is and fails the parse.
    const std::string bare = text.size() > 2 && text.front() == '[' && text.back() == ']' ? text.substr(1, text.size() - 2) : text;
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) != 1) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in6);
    return true;
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}
}  // namespace

bool ofxOscReceiver::setup(int port, bool allowReuse, const std::string& where) {
    // The old socket is closed before the new bind, so setting up again on the same port does not
    // compete with itself. A failed setup therefore also leaves the receiver stopped.
    stop();
    const std::string on = where.empty() ? "" : " on " + where;
    sockaddr_storage address{};
    socklen_t length = 0;
    // The range is tested before listenAddress narrows the port to 16 bits, where 65537 would turn
    // into 1.
    if (port < 0 || port > 65535 || !listenAddress(where, port, address, length)) {
        ofLogError(module) << "cannot listen on UDP port " << port << on << ": "
                           << (port < 0 || port > 65535 ? "not a port number" : "not a numeric address")
                           << "; OSC input is off";
        return false;
    }
    socketFd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wakeFd = eventfd(0, EFD_CLOEXEC);
    if (socketFd < 0 || wakeFd < 0) {
        ofLogError(module) << "cannot create a socket: " << std::strerror(errno);
        // Closes whichever of the two descriptors did open; errno has been logged by then, before
        // close can change it.
        stop();
        return false;
    }
    // Both options must be set before bind, which is when they take effect.
    const int reuse = allowReuse ? 1 : 0;
    setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    setsockopt(socketFd, SOL_SOCKET, SO_REUSEPORT, &reuse, sizeof(reuse));
    if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ofLogError(module) << "cannot listen on UDP port " << port << on << ": " << std::strerror(errno)
                           << "; OSC input is off";
        stop();
        return false;
    }
    // Reads the address back, because with port 0 the number is known only after bind.
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = portOf(address);
    listening = true;
    // Port 0 leaves the choice to the system: this line tells the peers.
    ofLogNotice(module) << "listening on UDP port " << boundPort << on;
    // Started last, so the thread finds both descriptors in place and needs no lock to read them.
    thread = std::thread(&ofxOscReceiver::receiveLoop, this);
    return true;
}

// Wakes the thread, joins it, and only then closes the descriptors, since a descriptor closed
// earlier could be reused while the thread still polls it. Calling it when idle or after a
// half-finished setup is fine: each step checks whether it has something to do. Messages already
// queued stay available.
void ofxOscReceiver::stop() {
    if (thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write cannot block or fail here: the counter is far from full.
        (void)!write(wakeFd, &one, sizeof(one));
        thread.join();
    }
    if (socketFd >= 0) close(socketFd);
    if (wakeFd >= 0) close(wakeFd);
    socketFd = wakeFd = -1;
    boundPort = 0;
    listening = false;
}

void ofxOscReceiver::receiveLoop() {
    std::vector<char> buffer(maxDatagram);
    pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            ofLogError(module) << "waiting for datagrams failed: " << std::strerror(errno) << "; OSC input stops";
            return;
        }
        // The wake is looked at before the socket, so stop is not held up by a steady stream of
        // datagrams.
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        // Poll can report a datagram that the kernel then discards, and a blocking recv would wait
        // where the eventfd cannot wake it. A failed read just goes back to poll.
        const ssize_t n = recv(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // Zero is a real, empty datagram; decode refuses it, so it counts as malformed.
        if (n >= 0) handleDatagram(buffer.data(), static_cast<std::size_t>(n));
    }
}

void ofxOscReceiver::handleDatagram(const char* data, std::size_t size) {
    std::vector<ofxOscMessage> messages;
    if (!ofxOscPacketCodec::decode(data, size, messages)) {
        malformed.add();
        return;
    }
    // A bundle with no elements decodes to no messages. Going on would call back() on a queue that
    // may be empty, or mark another datagram's message.
    if (messages.empty()) return;
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // With 4090 messages waiting, a bundle of 6 still fits and one of 7 is dropped whole.
        if (queue.size() + messages.size() <= maxWaitingMessages) {
            for (auto& message : messages) queue.push_back({std::move(message), false});
            queue.back().endsDatagram = true;
            taken = true;
        }
    }
    if (taken)
        received += messages.size();
    else
        dropped.add(messages.size());
    // Called after the lock is released, so a listener that takes messages does not deadlock on
    // queueMutex.
    if (taken && arrivalListener) arrivalListener();
}

bool ofxOscReceiver::hasWaitingMessages() {
    // The owner's thread calls this every frame: a good moment to tell of
    // drops that the receiving thread has not told yet.
    dropped.report();
    malformed.report();
    std::lock_guard<std::mutex> lock(queueMutex);
    return !queue.empty();
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage& message) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue.empty()) return false;
    message = std::move(queue.front().message);
    // The rest of the datagram stays in front, its end mark intact, for getNextDatagram to pick
    // up.
    queue.pop_front();
    return true;
}

bool ofxOscReceiver::getNextDatagram(std::vector<ofxOscMessage>& messages) {
    dropped.report();
    malformed.report();
    messages.clear();
    std::lock_guard<std::mutex> lock(queueMutex);
    // Takes messages up to and including the one marked as the end. A datagram is queued under a
    // single lock, so its end mark is there whenever its first message is.
    while (!queue.empty()) {
        const bool last = queue.front().endsDatagram;
        messages.push_back(std::move(queue.front().message));
        queue.pop_front();
        if (last) break;
    }
    return !messages.empty();
}

std::size_t ofxOscReceiver::getWaitingCount() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return queue.size();
}
