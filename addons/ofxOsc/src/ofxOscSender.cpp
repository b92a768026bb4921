/*
 * Resolves one IPv4 peer during setup, then encodes and sends each message through a UDP socket.
 * The descriptor doubles as the ready flag: while it is negative, sends return at once. One buffer
 * is reused for every message, so sends on the same object must not overlap.
 */
#include "ofxOscSender.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ofLog.h"
#include "ofxOscPacketCodec.h"

namespace {
const char* module = "ofxOscSender";
// An IPv4 packet's 65535 bytes less 20 for its header and 8 for UDP's.
constexpr std::size_t maxDatagram = 65507;
}  // namespace

ofxOscSender::~ofxOscSender() { close(); }

void ofxOscSender::close() {
    // The leading :: picks the system call; a plain close() would be this method again.
    if (socketFd >= 0) ::close(socketFd);
    socketFd = -1;
}

bool ofxOscSender::setup(const std::string& host, int port, bool enableBroadcast) {
    close();
    if (port < 0 || port > 65535) {
        ofLogError(module) << "cannot send to " << host << ":" << port << ": not a port number; OSC output is off";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || !found) {
        ofLogError(module) << "cannot resolve \"" << host << "\": " << gai_strerror(status) << "; OSC output is off";
        return false;
    }
    // The hints admit only AF_INET, so the first result is a sockaddr_in. It is copied before the
    // list is freed.
    std::memcpy(&peer, found->ai_addr, sizeof(peer));
    freeaddrinfo(found);
    peer.sin_port = htons(static_cast<uint16_t>(port));

    socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        ofLogError(module) << "cannot create a socket: " << std::strerror(errno) << "; OSC output is off";
        return false;
    }
    const int on = enableBroadcast ? 1 : 0;
    setsockopt(socketFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    // Sized once here, so sendMessage() has room to encode into whenever the socket is open.
    buffer.resize(maxDatagram);
    return true;
}

void ofxOscSender::sendMessage(const ofxOscMessage& message, bool wrapInBundle) {
    if (socketFd < 0) return;
    const std::size_t size = ofxOscPacketCodec::encode(message, wrapInBundle, buffer.data(), buffer.size());
    if (size == 0) {
        ofLogError(module) << "message " << message.getAddress() << " does not fit one datagram; not sent";
        return;
    }
    // Unconnected, so an unreachable peer's ICMP reply cannot fail later sends.
    sendto(socketFd, buffer.data(), size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
}
