#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// OSC 1.0 bytes written out by hand, so the tests check the wire format
// independently of the codec under test.
namespace wire {

using Bytes = std::string;

// The terminating NUL comes before the padding, so a length already divisible by four grows by a
// whole word: "abcd" takes 8 bytes, "/a" takes 4.
inline Bytes str(const std::string& s) {
    Bytes b = s;
    b.push_back('\0');
    while (b.size() % 4) b.push_back('\0');
    return b;
}
// Shifting an unsigned copy puts the high byte first on any host: -2 becomes FF FF FF FE.
inline Bytes i32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return Bytes{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
inline Bytes f32(float v) {
    uint32_t u;
    static_assert(sizeof(u) == sizeof(v), "");
    memcpy(&u, &v, sizeof(u));
    return i32(static_cast<int32_t>(u));
}
inline Bytes message(const std::string& address, const std::string& tags, const Bytes& args = "") {
    return str(address) + str("," + tags) + args;
}
// The header is 16 bytes, 8 for the name and 8 for the time tag, whose default of 1 means
// "immediately" in OSC. Each element follows its own size.
inline Bytes bundle(const std::vector<Bytes>& elements, uint64_t timeTag = 1) {
    Bytes b = str("#bundle") + i32(static_cast<int32_t>(timeTag >> 32)) + i32(static_cast<int32_t>(timeTag));
    for (const auto& e : elements) b += i32(static_cast<int32_t>(e.size())) + e;
    return b;
}

// A plain UDP socket on 127.0.0.1, bound to a free port.
class Socket {
public:
    Socket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // Binding to port 0 lets the system choose, so the real port has to be read back.
        socklen_t n = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        boundPort = ntohs(a.sin_port);
    }
    ~Socket() { close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int port() const { return boundPort; }

    void sendTo(int port, const Bytes& datagram) const {
        sockaddr_in a = loopback(port);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // To another IPv4 address of this machine ("127.0.0.2": every 127.x.x.x is loopback).
    void sendTo(const char* host, int port, const Bytes& datagram) const {
        sockaddr_in a = loopback(port);
        inet_pton(AF_INET, host, &a.sin_addr);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }

    // The next datagram, or false after the timeout.
    bool receive(Bytes& out, std::chrono::milliseconds timeout) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // Zero is a valid length: an empty datagram returns true with out empty.
        if (n < 0) return false;
        out.assign(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }
    int fd = -1;
    int boundPort = 0;
};

}  // namespace wire
