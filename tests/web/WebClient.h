#pragma once

// A real HTTP client for the web page's tests: curl, run on a thread of the
// test's while the test steps the application's frames (a change is answered
// only once a frame has handled it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

struct HttpAnswer {
    int status = 0;
    std::string body;     // with its headers first when asked (curl -i)
};

// A port nobody listens on now, for the server to take.
inline int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Single quotes for the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// curl with these arguments; at most 20 seconds.
inline HttpAnswer curl(const std::vector<std::string>& args) {
    std::string command = "curl -s --max-time 20 -w '\\n%{http_code}'";
    for (const std::string& a : args) command += " " + quoted(a);
    HttpAnswer answer;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return answer;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) answer.body.append(buffer, n);
    pclose(pipe);
    const size_t newline = answer.body.rfind('\n');
    if (newline != std::string::npos) {
        answer.status = std::atoi(answer.body.c_str() + newline + 1);
        answer.body.resize(newline);
    }
    return answer;
}

// Runs curl on a thread and calls `step` until it has answered (false from
// step ends the wait early).
inline HttpAnswer curlWhile(const std::vector<std::string>& args, const std::function<bool()>& step) {
    auto answer = std::async(std::launch::async, [args] { return curl(args); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (!step()) break;
    return answer.get();
}
