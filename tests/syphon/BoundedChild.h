#pragma once

// Runs a piece of a test in a child process, so that a signal or a hang in it
// fails the test with a reason instead of ending or stalling the test
// program. The child sends its findings back as numbers through a pipe.

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildOutcome {
    bool finished = false;   // it exited by itself within the bound
    int exitCode = -1;
    int signal = 0;          // the signal that ended it, 0 for none
    bool hung = false;       // still running at the bound (then killed)
    std::vector<long long> values;  // what the body returned

    bool clean() const { return finished && exitCode == 0 && signal == 0; }
    std::string describe() const {
        if (hung) return "hung: still running at the bound";
        if (signal) return std::string("ended by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
        return "exited with " + std::to_string(exitCode);
    }
};

// The body runs in a fork of this process; `started`, when given, runs in the
// parent once the child has said it is ready (the body calls `ready()`), and
// `stop()` inside the body tells whether the parent has asked it to finish.
struct ChildControl {
    int readyFd = -1;
    int stopFd = -1;
    void ready() const {
        const char one = 1;
        (void)!write(readyFd, &one, 1);
    }
    bool stop() const {
        pollfd p{stopFd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

inline ChildOutcome runInChild(const std::function<std::vector<long long>(const ChildControl&)>& body,
                               std::chrono::milliseconds bound,
                               const std::function<void()>& whileReady = nullptr) {
    ChildOutcome outcome;
    int results[2], ready[2], stop[2];
    if (pipe(results) != 0 || pipe(ready) != 0 || pipe(stop) != 0) return outcome;
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        close(ready[0]);
        close(stop[1]);
        const std::vector<long long> values = body(ChildControl{ready[1], stop[0]});
        const size_t bytes = values.size() * sizeof(long long);
        (void)!write(results[1], values.data(), bytes);
        _exit(0);
    }
    close(results[1]);
    close(ready[1]);
    close(stop[0]);
    if (whileReady) {
        pollfd p{ready[0], POLLIN, 0};
        char one;
        if (poll(&p, 1, static_cast<int>(bound.count())) > 0 && read(ready[0], &one, 1) == 1) whileReady();
    }
    // A child that died already must not take this process along by SIGPIPE.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    const char one = 1;
    (void)!write(stop[1], &one, 1);
    sigaction(SIGPIPE, &before, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string received;
    for (;;) {
        pollfd p{results[0], POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char chunk[4096];
            const ssize_t n = read(results[0], chunk, sizeof chunk);
            if (n > 0) received.append(chunk, static_cast<size_t>(n));
            else usleep(1000);  // closed: the child is ending
        }
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            outcome.finished = WIFEXITED(status);
            outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            outcome.hung = true;
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            break;
        }
    }
    for (char chunk[4096];;) {
        const ssize_t n = read(results[0], chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    close(results[0]);
    close(ready[0]);
    close(stop[1]);
    outcome.values.resize(received.size() / sizeof(long long));
    std::memcpy(outcome.values.data(), received.data(), outcome.values.size() * sizeof(long long));
    return outcome;
}
