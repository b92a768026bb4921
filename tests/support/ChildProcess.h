#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A program run by a test, with its standard output and standard error
// collected together. Every wait is bounded; the destructor ends the program
// (by its own pid) if it is still running, so a failing test leaves nothing behind.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        outFd = fds[0];
    }
    ~ChildProcess() {
        if (pid > 0 && !exited) {
            kill(pid, SIGTERM);
            wait(std::chrono::seconds(5));
            if (!exited) kill(pid, SIGKILL), wait(std::chrono::seconds(5));
        }
        if (outFd >= 0) close(outFd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }

    void signal(int number) {
        if (pid > 0 && !exited) kill(pid, number);
    }

    // Waits for the program to end; its exit code, or -1 on a timeout or a signal.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
            readFor(std::chrono::milliseconds(10));
        }
        readFor(std::chrono::milliseconds(0));
        return exitCode;
    }

    // Everything it wrote so far (after draining what is ready to read).
    const std::string& output() {
        readFor(std::chrono::milliseconds(0));
        return text;
    }

    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            readFor(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    void readFor(std::chrono::milliseconds timeout) {
        if (outFd < 0) return;
        pollfd p{outFd, POLLIN, 0};
        int wait = static_cast<int>(timeout.count());
        while (poll(&p, 1, wait) > 0) {
            char buffer[4096];
            const ssize_t n = read(outFd, buffer, sizeof(buffer));
            if (n <= 0) {
                close(outFd);
                outFd = -1;
                return;
            }
            text.append(buffer, static_cast<size_t>(n));
            wait = 0;
        }
    }

    pid_t pid = -1;
    int outFd = -1;
    bool exited = false;
    int exitCode = -1;
    std::string text;
};
