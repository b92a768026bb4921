#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofLog.h"

// Installs itself as the logger's channel for its lifetime and keeps every
// message, so tests can check exact modules and texts. Collapsed repeats
// start afresh, so what a capture sees does not hang on earlier tests.
class LogCapture {
public:
    struct Entry {
        ofLogLevel level;
        std::string module;
        std::string message;
    };

    LogCapture() : channel(std::make_shared<Channel>()), previous(ofGetLoggerChannel()) {
        ofSetLoggerChannel(channel);
        ofLogRepeatLimiter::forgetAll();
    }
    ~LogCapture() { ofSetLoggerChannel(previous); }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(channel->mutex);
        return channel->entries;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(channel->mutex);
        channel->entries.clear();
    }
    size_t count(ofLogLevel level, const std::string& module, const std::string& message) const {
        size_t n = 0;
        for (const auto& e : entries())
            if (e.level == level && e.module == module && e.message == message) ++n;
        return n;
    }
    bool contains(ofLogLevel level, const std::string& module, const std::string& message) const {
        return count(level, module, message) > 0;
    }

private:
    struct Channel : ofBaseLoggerChannel {
        void log(ofLogLevel level, const std::string& module, const std::string& message) override {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back({level, module, message});
        }
        mutable std::mutex mutex;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Channel> channel;
    std::shared_ptr<ofBaseLoggerChannel> previous;
};
