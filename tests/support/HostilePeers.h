#pragma once

// Strangers on the network for drills against a server on loopback: TCP
// connections from a chosen loopback address (127.0.0.2, 127.0.0.3, ...:
// the whole of 127/8 reaches the loopback interface, so each address is a
// peer of its own to the server), connections left idle or reopened as soon
// as the server closes them, abortive closes, and what a process holds
// while it is flooded (descriptors, threads, resident memory).
//
// Thread contract: a ConnectionFlood runs on a thread of its own, started
// by its constructor and joined by its destructor; its counts are atomic.
// The free functions hold no state.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

// A connection from `from` to `to`:port whose every wait ends within
// `waitMs`; -1 when it cannot be made.
inline int connectFrom(const std::string& from, int port, const std::string& to = "127.0.0.1", int waitMs = 2000) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset instead of an orderly end, as a peer that crashed or
// lost its link mid-stream looks to the server.
inline void resetAndClose(int fd) {
    linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

// Whether the other end has closed `fd` (it reads an end or an error now);
// what was sent to it is read and dropped.
inline bool closedByPeer(int fd) {
    char sink[4096];
    for (;;) {
        const ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got > 0) continue;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// Waits up to `timeout` for the other end to close `fd`.
inline bool waitClosedByPeer(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && closedByPeer(fd)) return true;
    }
    return false;
}

// What a process holds now.
struct ProcessCounts {
    int descriptors = 0;
    int threads = 0;
    long residentKb = 0;
};

inline int entriesIn(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    int n = 0;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

inline ProcessCounts processCounts(pid_t pid = getpid()) {
    const std::string proc = "/proc/" + std::to_string(pid);
    ProcessCounts counts;
    counts.descriptors = entriesIn(proc + "/fd");
    counts.threads = entriesIn(proc + "/task");
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) counts.residentKb = std::atol(line.c_str() + 6);
    return counts;
}

// `perAddress` connections from each of `addresses`, each sending `opening`
// (nothing, or a request never finished) and then nothing; with `reopen`,
// one the server closes is opened again at once. The flood's own
// descriptors are `held()`.
class ConnectionFlood {
public:
    ConnectionFlood(int port, std::vector<std::string> addresses, int perAddress, bool reopen,
                    std::string opening = "")
        : port(port), opening(std::move(opening)), reopen(reopen) {
        for (const std::string& address : addresses)
            for (int i = 0; i < perAddress; ++i) slots.push_back({address, -1});
        for (Slot& slot : slots) open(slot);
        worker = std::thread([this] { run(); });
    }
    ~ConnectionFlood() {
        stopping = true;
        worker.join();
        for (Slot& slot : slots)
            if (slot.fd >= 0) close(slot.fd);
    }
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    int opened() const { return openedCount.load(); }
    int closedByServer() const { return closedCount.load(); }
    int held() const { return heldCount.load(); }

private:
    struct Slot {
        std::string address;
        int fd;
    };

    void open(Slot& slot) {
        slot.fd = connectFrom(slot.address, port, "127.0.0.1", 200);
        if (slot.fd < 0) return;
        if (!opening.empty()) send(slot.fd, opening.data(), opening.size(), MSG_NOSIGNAL);
        ++openedCount;
        ++heldCount;
    }

    void run() {
        while (!stopping) {
            std::vector<pollfd> watched;
            for (const Slot& slot : slots) watched.push_back({slot.fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), 20) < 0) continue;
            for (size_t i = 0; i < slots.size() && !stopping; ++i) {
                Slot& slot = slots[i];
                if (slot.fd >= 0 && !(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (slot.fd >= 0) {
                    if (!closedByPeer(slot.fd)) continue;
                    close(slot.fd);
                    slot.fd = -1;
                    --heldCount;
                    ++closedCount;
                }
                if (reopen) open(slot);
            }
        }
    }

    const int port;
    const std::string opening;
    const bool reopen;
    std::vector<Slot> slots;
    std::atomic<bool> stopping{false};
    std::atomic<int> openedCount{0}, closedCount{0}, heldCount{0};
    std::thread worker;
};

}  // namespace hostile
