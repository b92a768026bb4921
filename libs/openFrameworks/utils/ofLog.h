#pragma once

#include <memory>
#include <sstream>
#include <string>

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
