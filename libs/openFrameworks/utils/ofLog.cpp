/*
 * Passes log messages to one process-wide channel, filtered by one process-wide level. An ofLog
 * given its text at construction emits at once; otherwise its destructor emits what was streamed.
 * The repeat limiter stands apart from this path: callers ask it first, and it counts per key
 * under its own mutex.
 */
#include "ofLog.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace {
// Function-local statics are built on first use, so logging also works while other files' globals
// are being initialised.
std::mutex& channelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<ofBaseLoggerChannel>& channelSlot() {
    static std::shared_ptr<ofBaseLoggerChannel> channel = std::make_shared<ofConsoleLoggerChannel>();
    return channel;
}
std::atomic<int> currentLevel{OF_LOG_NOTICE};
std::atomic<uint64_t> repeatGeneration{0};

// Setting the level to silent drops everything, since the other levels lie below it. The mutex is
// held during the channel's log call and is not recursive, so a channel must not log or swap
// channels from there. A null channel discards the message.
void emit(ofLogLevel level, const std::string& module, const std::string& message) {
    if (level < currentLevel.load() || level == OF_LOG_SILENT) return;
    std::lock_guard<std::mutex> lock(channelMutex());
    if (channelSlot()) channelSlot()->log(level, module, message);
}
}  // namespace

std::string ofGetLogLevelName(ofLogLevel level) {
    switch (level) {
        case OF_LOG_VERBOSE: return "verbose";
        case OF_LOG_NOTICE: return "notice";
        case OF_LOG_WARNING: return "warning";
        case OF_LOG_ERROR: return "error";
        case OF_LOG_FATAL_ERROR: return "fatal";
        case OF_LOG_SILENT: return "silent";
    }
    return "";
}

void ofConsoleLoggerChannel::log(ofLogLevel level, const std::string& module, const std::string& message) {
    std::ostream& out = level < OF_LOG_ERROR ? std::cout : std::cerr;
    out << "[" << ofGetLogLevelName(level) << "] ";
    if (!module.empty()) out << module << ": ";
    out << message << std::endl;
}

void ofSetLoggerChannel(std::shared_ptr<ofBaseLoggerChannel> channel) {
    std::lock_guard<std::mutex> lock(channelMutex());
    channelSlot() = std::move(channel);
}

std::shared_ptr<ofBaseLoggerChannel> ofGetLoggerChannel() {
    std::lock_guard<std::mutex> lock(channelMutex());
    return channelSlot();
}

void ofSetLogLevel(ofLogLevel level) { currentLevel.store(level); }
ofLogLevel ofGetLogLevel() { return static_cast<ofLogLevel>(currentLevel.load()); }

ofLog::ofLog() : level(OF_LOG_NOTICE) {}
ofLog::ofLog(ofLogLevel level) : level(level) {}
ofLog::ofLog(ofLogLevel level, const std::string& message) : level(level) {
    emit(level, "", message);
    // Keeps the destructor from emitting a second, empty message.
    printed = true;
}
// The unused bool only tells this overload from (level, message): here the string is the module
// and the text follows through <<.
ofLog::ofLog(ofLogLevel level, const std::string& module, bool) : level(level), module(module) {}
ofLog::ofLog(ofLogLevel level, const std::string& module, const std::string& message) : level(level), module(module) {
    emit(level, module, message);
    printed = true;
}

ofLog::~ofLog() {
    if (!printed) emit(level, module, stream.str());
}

std::ostream& operator<<(std::ostream& out, const ofLogRepeats& repeats) {
    if (repeats.heldBack > 0) out << " (" << repeats.heldBack << " more since)";
    return out;
}

// With a one-minute interval, calls at 0, 10 and 70 seconds are logged, counted, and logged with
// heldBack 1.
ofLogRepeats ofLogRepeatLimiter::admit(const std::string& key, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    // forgetAll only bumps the shared counter; each limiter notices and clears itself on its next
    // call.
    if (generation != repeatGeneration.load()) {
        seen.clear();
        generation = repeatGeneration.load();
    }
    const auto [entry, first] = seen.try_emplace(key);
    Seen& s = entry->second;
    // A new entry's lastLogged is just the clock's epoch, so first has to be tested before the
    // time is compared.
    if (!first && now - s.lastLogged < interval) {
        ++s.heldBack;
        return {};
    }
    const ofLogRepeats verdict{true, s.heldBack};
    s.lastLogged = now;
    s.heldBack = 0;
    return verdict;
}

void ofLogRepeatLimiter::forgetAll() { ++repeatGeneration; }
