#pragma once
// One RTSP connection spoken by hand, as a buggy or hostile receiver speaks
// it: requests and their answers (interleaved RTP skipped), digest
// credentials (their response computed by GStreamer's own function), a
// stream set up and played over TCP or UDP, and the connection dropped
// without TEARDOWN. From a chosen loopback address (HostilePeers.h).
//
// Thread contract: one thread per RtspWire.

#include <gst/rtsp/gstrtspdefs.h>

#include <cstring>
#include <string>

#include "HostilePeers.h"

namespace rtspTest {

class RtspWire {
public:
    explicit RtspWire(int port, const std::string& from = "127.0.0.1")
        : port(port), fd(hostile::connectFrom(from, port)) {}
    ~RtspWire() {
        if (fd >= 0) close(fd);
    }
    RtspWire(const RtspWire&) = delete;
    RtspWire& operator=(const RtspWire&) = delete;

    bool connected() const { return fd >= 0; }
    int descriptor() const { return fd; }
    std::string url(const std::string& path) const { return "rtsp://127.0.0.1:" + std::to_string(port) + path; }

    // The answer's status line and headers ("" when none came in time);
    // its body is read and dropped.
    std::string request(const std::string& method, const std::string& path, const std::string& headers = "") {
        if (fd < 0) return "";
        const std::string text = method + " " + url(path) + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq) +
                                 "\r\n" + credentialsFor(method, url(path)) + headers + "\r\n";
        if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) return "";
        std::string answer = readAnswer();
        if (status(answer) == 401) rememberChallenge(answer);
        return answer;
    }

    static int status(const std::string& answer) {
        return answer.rfind("RTSP/1.0 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
    }
    static std::string header(const std::string& answer, const std::string& name) {
        const size_t at = answer.find("\r\n" + name + ":");
        if (at == std::string::npos) return "";
        size_t begin = at + 3 + name.size();
        while (begin < answer.size() && answer[begin] == ' ') ++begin;
        return answer.substr(begin, answer.find_first_of(";\r", begin) - begin);
    }

    // Digest credentials for every request from now on, answering the last
    // challenge (a request that gets a 401 asks again once with them).
    void login(const std::string& user, const std::string& password) { account = {user, password}; }

    // A request asked once more after a challenge, with the credentials.
    std::string authorized(const std::string& method, const std::string& path, const std::string& headers = "") {
        std::string answer = request(method, path, headers);
        if (status(answer) == 401 && !account.first.empty()) answer = request(method, path, headers);
        return answer;
    }

    // SETUP and PLAY of `path`'s stream, RTP over this connection or to
    // UDP ports udpPort and udpPort + 1; true once it plays.
    bool play(const std::string& path, bool tcp, int udpPort = 0) {
        const std::string transport =
            tcp ? "RTP/AVP/TCP;unicast;interleaved=0-1"
                : "RTP/AVP;unicast;client_port=" + std::to_string(udpPort) + "-" + std::to_string(udpPort + 1);
        const std::string setup = authorized("SETUP", path + "/stream=0", "Transport: " + transport + "\r\n");
        if (status(setup) != 200) return false;
        const std::string session = header(setup, "Session");
        return status(authorized("PLAY", path, "Session: " + session + "\r\n")) == 200;
    }

    // Reads (and drops) what the server streams for up to `ms`.
    void drain(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char sink[1 << 16];
        while (fd >= 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return;
        }
    }

    // Gone without TEARDOWN: an orderly close, or a reset.
    void vanish(bool reset) {
        if (fd < 0) return;
        if (reset) hostile::resetAndClose(fd);
        else close(fd);
        fd = -1;
    }

private:
    bool readByte(char& c) { return recv(fd, &c, 1, 0) == 1; }

    bool skip(size_t n) {
        char sink[4096];
        while (n > 0) {
            const ssize_t got = recv(fd, sink, std::min(n, sizeof sink), 0);
            if (got <= 0) return false;
            n -= size_t(got);
        }
        return true;
    }

    std::string readAnswer() {
        std::string answer;
        char c;
        while (answer.find("\r\n\r\n") == std::string::npos) {
            if (!readByte(c)) return "";
            if (answer.empty() && c == '$') {  // interleaved data: channel, length, payload
                unsigned char head[3];
                for (unsigned char& b : head)
                    if (!readByte(reinterpret_cast<char&>(b))) return "";
                if (!skip(size_t(head[1]) << 8 | head[2])) return "";
                continue;
            }
            answer += c;
        }
        const std::string length = header(answer, "Content-Length");
        if (!length.empty() && !skip(size_t(std::atol(length.c_str())))) return "";
        return answer;
    }

    static std::string quoted(const std::string& challenge, const std::string& name) {
        const size_t at = challenge.find(name + "=\"");
        if (at == std::string::npos) return "";
        const size_t begin = at + name.size() + 2;
        return challenge.substr(begin, challenge.find('"', begin) - begin);
    }

    void rememberChallenge(const std::string& answer) {
        const size_t at = answer.find("\r\nWWW-Authenticate:");
        if (at == std::string::npos) return;
        const std::string line = answer.substr(at + 2, answer.find("\r\n", at + 2) - at - 2);
        realm = quoted(line, "realm");
        nonce = quoted(line, "nonce");
    }

    std::string credentialsFor(const std::string& method, const std::string& uri) const {
        if (account.first.empty() || nonce.empty()) return "";
        gchar* response = gst_rtsp_generate_digest_auth_response(nullptr, method.c_str(), realm.c_str(),
                                                                 account.first.c_str(), account.second.c_str(),
                                                                 uri.c_str(), nonce.c_str());
        const std::string line = "Authorization: Digest username=\"" + account.first + "\", realm=\"" + realm +
                                 "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n";
        g_free(response);
        return line;
    }

    const int port;
    int fd;
    int cseq = 0;
    std::pair<std::string, std::string> account;
    std::string realm, nonce;
};

}  // namespace rtspTest
