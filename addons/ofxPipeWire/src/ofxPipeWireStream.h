#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ofxPipeWire.h"
#include "ofxPipeWireConnection.h"
#include "ofxPipeWireFormats.h"

struct pw_stream;
struct spa_source;

// One camera's output stream on the shared connection. The pw_stream itself
// exists only while the daemon is connected; this object outlives it and
// builds it again when the daemon returns.
//
// The stream drives its own graph: each publish() fills a buffer, queues it
// and wakes the loop thread, which starts a graph cycle at once, so a frame
// goes out when it is published, not on a timer's tick. The cycle is started
// from the loop thread because starting it from the camera's thread costs
// that thread as much as the copy (it waits on the data thread).
class ofxPipeWireStream : public ofxPipeWireConnection::Client {
public:
    ofxPipeWireStream(std::string name, int width, int height, int frameRate,
                      std::vector<std::pair<std::string, std::string>> extraProperties);
    ~ofxPipeWireStream() override;

    void publish(const ofxPipeWireFrame& frame);
    bool isStreaming() const { return streaming.load(std::memory_order_acquire); }
    uint64_t framesSent() const { return sent.load(std::memory_order_relaxed); }
    uint64_t framesDropped() const { return dropped.load(std::memory_order_relaxed); }

    void coreConnected(pw_core* core) override;
    void coreLost() override;

private:
    struct Listener;  // the stream's event callbacks
    void destroyStream();
    bool queueFrame(const ofxPipeWireFrame& frame);
    static void onFrameQueued(void* data, uint64_t count);

    const std::string name;
    const int width, height, frameRate;
    const std::vector<std::pair<std::string, std::string>> extraProperties;
    std::shared_ptr<ofxPipeWireConnection> connection;

    // Under the connection's loop lock.
    pw_stream* stream = nullptr;
    spa_source* frameQueued = nullptr;
    std::unique_ptr<Listener> listener;
    ofxPipeWireFormats::Negotiated format;
    uint64_t sequence = 0;

    // Read without the lock so that a frame nobody reads costs one load.
    std::atomic<bool> streaming{false};
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> dropped{0};
};
