#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <sys/types.h>

#include "WaitFor.h"

// The UDP port a process has bound, read from /proc once it has bound one
// (its only UDP socket: a peer such as oscdump, started on port 0). Lets a
// test use a port the system chose while the peer holds it, instead of a
// port probed free and given back, which another program could take.
// 0 when none shows within the timeout.
inline int boundUdpPort(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    int port = 0;
    waitFor(
        [&] {
            std::set<std::string> inodes;
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
                const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
                if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
            }
            std::ifstream table(proc + "/net/udp");
            std::string line;
            std::getline(table, line);  // the heading
            while (std::getline(table, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
                const int p = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
                if (inodes.count(inode) && p > 0) port = p;
            }
            return port > 0;
        },
        timeout);
    return port;
}
