#pragma once

// One X server kept for a whole drill, for drills that start the program many
// times (a private server per start costs a fifth of a second). The server
// picks a free display number itself (-displayfd) and DISPLAY names it for
// every program the drill starts afterwards.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "ChildProcess.h"

class SharedXServer {
public:
    explicit SharedXServer(const std::vector<std::string>& moreArgs = {}) {
        std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        argv.insert(argv.end(), moreArgs.begin(), moreArgs.end());
        server = std::make_unique<ChildProcess>(argv);
        if (!server->waitForOutput("\n", std::chrono::seconds(20))) return;
        display = ":" + std::to_string(std::atoi(server->output().c_str()));
        setenv("DISPLAY", display.c_str(), 1);
    }

    bool ready() const { return !display.empty(); }
    const std::string& name() const { return display; }
    pid_t processId() const { return server->processId(); }

private:
    std::unique_ptr<ChildProcess> server;
    std::string display;
};
