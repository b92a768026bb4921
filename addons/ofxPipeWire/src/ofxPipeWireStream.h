#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ofxPipeWire.h"
#include "ofxPipeWireConnection.h"
#include "ofxPipeWireControls.h"
#include "ofxPipeWireFormats.h"

struct pw_buffer;
struct pw_core;
struct pw_stream;
struct spa_source;

// One camera's output stream on the shared connection. The pw_stream itself
// exists only while the daemon is connected; this object outlives it and
// builds it again when the daemon returns or the node is destroyed under it.
//
// The stream drives its own graph. The camera's thread writes each frame into
// a buffer it took from `spare`, outside every lock the cameras share, and
// leaves it as `waiting`, putting back a frame still waiting there (the
// newest wins). The loop thread then queues the waiting frame and starts one
// graph cycle for it, so the daemon never holds more than one frame that has
// not gone out, and a late wake-up costs one frame, not a lasting delay.
// The cycle is started from the loop thread because starting it from the
// camera's thread costs that thread as much as the copy (it waits on the
// data thread).
//
// The node also lists the source's controls (PropInfo) with their current
// values (Props), from the moment it is made: a change of values wakes the
// loop thread, which publishes the new Props; a reader's Props reaches the
// controls' listener on the loop thread (see ofxPipeWireControls).
class ofxPipeWireStream : public ofxPipeWireConnection::Client {
public:
    ofxPipeWireStream(std::string name, int width, int height, int frameRate,
                      std::vector<std::pair<std::string, std::string>> extraProperties,
                      std::shared_ptr<ofxPipeWireControls> controls);
    ~ofxPipeWireStream() override;

    void publish(const ofxPS3EyeFrame& frame);
    bool isStreaming() const { return streaming.load(std::memory_order_acquire); }
    uint64_t framesSent() const { return sent.load(std::memory_order_relaxed); }
    uint64_t framesDropped() const { return dropped.load(std::memory_order_relaxed); }

    void coreConnected(pw_core* core) override;
    void coreLost() override;

private:
    struct Listener;  // the stream's event callbacks
    void buildStream();
    void destroyStream();
    void takeSpareBuffers();
    // Stops handing buffers to the camera's thread and waits for a write in
    // progress, so the buffers can go; `accept` then opens again for `next`.
    void withdrawBuffers(const ofxPipeWireFormats::Negotiated& next);
    void forgetBuffer(pw_buffer* buffer);
    void publishControlValues();
    static void onFrameWaiting(void* data, uint64_t count);
    static void onControlValues(void* data, uint64_t count);
    static void onRebuild(void* data, uint64_t expirations);

    const std::string name;
    const int width, height, frameRate;
    const std::vector<std::pair<std::string, std::string>> extraProperties;
    std::shared_ptr<ofxPipeWireConnection> connection;
    const std::shared_ptr<ofxPipeWireControls> controls;
    const std::vector<ofxPipeWireControl>& controlList;  // fixed for the stream's life

    // Under the connection's loop lock.
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_source* frameWaiting = nullptr;
    spa_source* rebuildTimer = nullptr;
    spa_source* controlValues = nullptr;
    std::unique_ptr<Listener> listener;

    // The hand-off between the camera's thread and the loop thread; held only
    // to move pointers, never for a copy.
    std::mutex handOff;
    std::condition_variable writeDone;
    // Dequeued from the stream, free to write; taken oldest first, so that a
    // buffer a reader was handed stays untouched as long as can be (readers
    // such as pw-v4l2 read it in place after the cycle that sent it).
    std::deque<pw_buffer*> spare;
    pw_buffer* waiting = nullptr;      // written, not yet queued
    pw_buffer* writing = nullptr;      // the camera's thread is writing it
    ofxPipeWireFormats::Negotiated format;
    bool accepting = false;

    // Read without a lock so that a frame nobody reads costs one load.
    std::atomic<bool> streaming{false};
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> dropped{0};
};
