#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// Counts events that are dropped (a full queue, a malformed datagram) and
// warns about them with the count: the first at once, then at most once per
// interval, so a flood cannot flood the log too. Any thread may add, report or flush.
class ofxOscRateLimitedCount {
public:
    // Warnings read: "dropped " << count << " " << what.
    ofxOscRateLimitedCount(std::string module, std::string what,
                           std::chrono::milliseconds interval = std::chrono::minutes(1));

    void add(uint64_t n = 1);
    // Warns about what was counted since the last warning if the interval has passed.
    void report();
    // Warns about what was counted since the last warning, now.
    void flush();
    uint64_t total() const { return counted.load(); }

private:
    void warnLocked(std::chrono::steady_clock::time_point now);

    const std::string module;
    const std::string what;
    const std::chrono::milliseconds interval;
    std::atomic<uint64_t> counted{0};
    std::mutex mutex;
    uint64_t pending = 0;
    std::chrono::steady_clock::time_point lastWarning{};
    bool warnedOnce = false;
};
