#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

enum ofLogLevel {
    OF_LOG_VERBOSE,
    OF_LOG_NOTICE,
    OF_LOG_WARNING,
    OF_LOG_ERROR,
    OF_LOG_FATAL_ERROR,
    OF_LOG_SILENT
};

std::string ofGetLogLevelName(ofLogLevel level);

// Where finished log messages go. A channel may be called from any thread,
// but never from two at once: the logger serialises calls into it.
class ofBaseLoggerChannel {
public:
    virtual ~ofBaseLoggerChannel() = default;
    virtual void log(ofLogLevel level, const std::string& module, const std::string& message) = 0;
};

// The default channel: "[level] module: message" on standard error.
class ofConsoleLoggerChannel : public ofBaseLoggerChannel {
public:
    void log(ofLogLevel level, const std::string& module, const std::string& message) override;
};

void ofSetLoggerChannel(std::shared_ptr<ofBaseLoggerChannel> channel);
std::shared_ptr<ofBaseLoggerChannel> ofGetLoggerChannel();
void ofSetLogLevel(ofLogLevel level);
ofLogLevel ofGetLogLevel();

// A message is collected with << and handed to the channel, whole, when the
// ofLog object is destroyed: ofLogWarning("module") << "text " << 42;
class ofLog {
public:
    ofLog();
    explicit ofLog(ofLogLevel level);
    ofLog(ofLogLevel level, const std::string& message);
    ofLog(const ofLog&) = delete;
    ofLog& operator=(const ofLog&) = delete;
    virtual ~ofLog();

    template <class T>
    ofLog& operator<<(const T& value) {
        stream << value;
        return *this;
    }

protected:
    ofLog(ofLogLevel level, const std::string& module, bool withModule);
    ofLog(ofLogLevel level, const std::string& module, const std::string& message);

private:
    ofLogLevel level;
    std::string module;
    std::ostringstream stream;
    bool printed = false;
};

class ofLogVerbose : public ofLog {
public:
    ofLogVerbose(const std::string& module = "") : ofLog(OF_LOG_VERBOSE, module, true) {}
    ofLogVerbose(const std::string& module, const std::string& message) : ofLog(OF_LOG_VERBOSE, module, message) {}
};
class ofLogNotice : public ofLog {
public:
    ofLogNotice(const std::string& module = "") : ofLog(OF_LOG_NOTICE, module, true) {}
    ofLogNotice(const std::string& module, const std::string& message) : ofLog(OF_LOG_NOTICE, module, message) {}
};
class ofLogWarning : public ofLog {
public:
    ofLogWarning(const std::string& module = "") : ofLog(OF_LOG_WARNING, module, true) {}
    ofLogWarning(const std::string& module, const std::string& message) : ofLog(OF_LOG_WARNING, module, message) {}
};
class ofLogError : public ofLog {
public:
    ofLogError(const std::string& module = "") : ofLog(OF_LOG_ERROR, module, true) {}
    ofLogError(const std::string& module, const std::string& message) : ofLog(OF_LOG_ERROR, module, message) {}
};
class ofLogFatalError : public ofLog {
public:
    ofLogFatalError(const std::string& module = "") : ofLog(OF_LOG_FATAL_ERROR, module, true) {}
    ofLogFatalError(const std::string& module, const std::string& message) : ofLog(OF_LOG_FATAL_ERROR, module, message) {}
};

// The verdict of an ofLogRepeatLimiter on one occurrence: whether to log it
// and how many repeats were held back before it. Streamed into a message it
// appends " (N more since)" when some were held back.
struct ofLogRepeats {
    bool log = false;
    uint64_t heldBack = 0;
    explicit operator bool() const { return log; }
};
std::ostream& operator<<(std::ostream& out, const ofLogRepeats& repeats);

// Collapses a message that a place can log on every frame (a setter called on
// a camera that is not there, a flood of odd datagrams): the first occurrence
// of each key is logged, later ones are counted and at most one per interval
// is logged, carrying the count held back. Keep one limiter per place (a
// function-local static) and key it by what varies there (the module, say):
//
//     static ofLogRepeatLimiter repeats;
//     if (auto r = repeats.admit(module)) ofLogWarning(module) << "text" << r;
//
// Any thread may call it.
class ofLogRepeatLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit ofLogRepeatLimiter(Clock::duration interval = std::chrono::minutes(1)) : interval(interval) {}

    ofLogRepeats admit(const std::string& key) { return admit(key, Clock::now()); }
    ofLogRepeats admit(const std::string& key, Clock::time_point now);

    // Every limiter forgets what it has seen, so the next occurrence of each
    // key is a first again: for a test that looks at what one run logs.
    static void forgetAll();

private:
    struct Seen {
        Clock::time_point lastLogged;
        uint64_t heldBack = 0;
    };
    const Clock::duration interval;
    std::mutex mutex;
    std::unordered_map<std::string, Seen> seen;
    uint64_t generation = 0;
};
