/*
 * Parses integers, builds data file paths and measures time since start-up. The data root is
 * shared behind a mutex and falls back to a directory beside the executable when none is set.
 */
#include "ofUtils.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex rootMutex;
std::string dataRoot;

const std::chrono::steady_clock::time_point& startTime() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}
// Starts the clock during static initialisation instead of at the first time query.
const bool startTimeTaken = (startTime(), true);
}  // namespace

// "12px" gives 12, and text without a leading number gives 0.
int ofToInt(const std::string& text) {
    // strtol gives the same leading-integer reading; out-of-range saturates to int.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string ofGetExecutableDir() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return "./";
    // readlink adds no terminator, so the length must come from n.
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1);
}

void ofSetDataPathRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(rootMutex);
    dataRoot = root;
    // The slash lets ofToDataPath simply append. An empty root stays empty, which makes the next
    // read choose the default again.
    if (!dataRoot.empty() && dataRoot.back() != '/') dataRoot += '/';
}

std::string ofGetDataPathRoot() {
    std::lock_guard<std::mutex> lock(rootMutex);
    if (dataRoot.empty()) dataRoot = ofGetExecutableDir() + "data/";
    return dataRoot;
}

// Absolute paths pass through unchanged; the bool has no effect.
std::string ofToDataPath(const std::string& path, bool) {
    if (!path.empty() && path[0] == '/') return path;
    return ofGetDataPathRoot() + path;
}

float ofGetElapsedTimef() {
    (void)startTimeTaken;
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - startTime()).count();
}

unsigned long long ofGetElapsedTimeMillis() {
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime()).count());
}
