/*
 * Keeps two tallies of drops, a lifetime total and a pending count that each warning resets.
 */
#include "ofxOscRateLimitedCount.h"

#include "ofLog.h"

ofxOscRateLimitedCount::ofxOscRateLimitedCount(std::string module, std::string what,
                                               std::chrono::milliseconds interval)
    : module(std::move(module)), what(std::move(what)), interval(interval) {}

void ofxOscRateLimitedCount::add(uint64_t n) {
    counted += n;
    {
        // This lock must end before report(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex);
        pending += n;
    }
    report();
}

void ofxOscRateLimitedCount::report() {
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // The first drop is told at once; later ones wait for the interval.
    if (pending > 0 && (!warnedOnce || now - lastWarning >= interval)) warnLocked(now);
}

void ofxOscRateLimitedCount::flush() {
    std::lock_guard<std::mutex> lock(mutex);
    if (pending > 0) warnLocked(std::chrono::steady_clock::now());
}

// Call with the mutex held. At a one-minute interval, add(3) warns of 3 at once; add(2) and add(5)
// soon after leave 7 for the first report past the minute.
void ofxOscRateLimitedCount::warnLocked(std::chrono::steady_clock::time_point now) {
    ofLogWarning(module) << "dropped " << pending << " " << what;
    pending = 0;
    lastWarning = now;
    warnedOnce = true;
}
