/*
 * Offers a video source node to PipeWire, settles format and buffers with its readers and passes
 * camera frames to them. coreConnected() builds the stream, a format settled in onParamChanged()
 * opens the hand-off, and the streaming state lets publish() in. A buffer then goes round:
 * dequeued into spare, held as writing during the copy, left as waiting, and queued by
 * onFrameWaiting(). Teardown closes the hand-off and waits out a running copy before the stream
 * goes, because the buffers go with it.
 */
#include "ofxPipeWireStream.h"

#include <algorithm>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include "ofLog.h"
#include "ofxPipeWireControlParams.h"

namespace {

// How soon a stream whose node went away while the daemon stayed is made again.
const timespec rebuildDelay{0, 500000000};

// Writes the frame into the buffer with its header; false when it did not go
// in whole (wrong size, or the ring reused the camera's bytes under the copy),
// and then the buffer is marked corrupted.
bool fill(pw_buffer* buffer, const ofxPS3EyeFrame& frame, const ofxPipeWireFormats::Negotiated& format) {
    spa_buffer* spaBuffer = buffer->buffer;
    spa_data& plane = spaBuffer->datas[0];
    const uint32_t size = static_cast<uint32_t>(format.stride * format.height);
    // The size is checked before the copy, so a plane too small for the format is not written to
    // at all: with a stride of 640 and 240 rows it must hold 153600 bytes.
    bool written = plane.data && plane.maxsize >= size &&
                   ofxPipeWireFormats::write(frame, format, static_cast<uint8_t*>(plane.data));
    // Only after the copy can this tell whether the bytes held still while they were read; a check
    // before it would miss a later overwrite.
    if (written && format.layout == ofxPipeWireFormats::Layout::Yuy2) written = frame.isYuyvIntact();
    plane.chunk->offset = 0;
    plane.chunk->stride = format.stride;
    plane.chunk->size = written ? size : 0;
    plane.chunk->flags = written ? SPA_CHUNK_FLAG_NONE : SPA_CHUNK_FLAG_CORRUPTED;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = static_cast<int64_t>(frame.captureNs);
        header->dts_offset = 0;
        header->seq = frame.number;
        // Buffers are used again, so the flags are set either way: a corrupted mark from an
        // earlier frame must not stay on a whole one.
        header->flags = written ? 0 : SPA_META_HEADER_FLAG_CORRUPTED;
    }
    return written;
}

}  // namespace

// PipeWire keeps pointers to the hook and the event table, so both must live as long as they are
// registered. One set serves each rebuilt stream in turn, unhooked by destroyStream() in between.
struct ofxPipeWireStream::Listener {
    spa_hook hook{};
    pw_stream_events events{};

    Listener() {
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Listener::onStateChanged;
        events.param_changed = &Listener::onParamChanged;
        events.remove_buffer = &Listener::onRemoveBuffer;
    }
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);
};

ofxPipeWireStream::ofxPipeWireStream(std::string name_, int width_, int height_, int frameRate_,
                                     std::vector<std::pair<std::string, std::string>> extraProperties_,
                                     std::shared_ptr<ofxPipeWireControls> controls_)
    : name(std::move(name_)), width(width_), height(height_), frameRate(frameRate_),
      extraProperties(std::move(extraProperties_)), connection(ofxPipeWireConnection::shared()),
      controls(std::move(controls_)), controlList(controls->fix()), listener(std::make_unique<Listener>()) {
    {
        ofxPipeWireConnection::Lock lock(*connection);
        frameWaiting = pw_loop_add_event(connection->getLoop(), &ofxPipeWireStream::onFrameWaiting, this);
        rebuildTimer = pw_loop_add_timer(connection->getLoop(), &ofxPipeWireStream::onRebuild, this);
        controlValues = pw_loop_add_event(connection->getLoop(), &ofxPipeWireStream::onControlValues, this);
        controls->attach(connection->getLoop(), controlValues);
    }
    // Last, once the events and the timer exist and the loop lock is released: from here the
    // connection can call coreConnected(), and the stream built there relies on them.
    connection->attach(this);
}

// Detaching first keeps the connection from building a new stream during the teardown. The
// controls let go of their event before it is destroyed. The camera's thread must have left
// publish() by now, since publish() still signals frameWaiting after its write has ended.
ofxPipeWireStream::~ofxPipeWireStream() {
    connection->detach(this);
    ofxPipeWireConnection::Lock lock(*connection);
    destroyStream();
    controls->detach();
    pw_loop_destroy_source(connection->getLoop(), frameWaiting);
    pw_loop_destroy_source(connection->getLoop(), rebuildTimer);
    pw_loop_destroy_source(connection->getLoop(), controlValues);
}

void ofxPipeWireStream::coreConnected(pw_core* core_) {
    core = core_;
    buildStream();
}

void ofxPipeWireStream::coreLost() {
    pw_loop_update_timer(connection->getLoop(), rebuildTimer, nullptr, nullptr, false);
    destroyStream();
    core = nullptr;
}

void ofxPipeWireStream::buildStream() {
    pw_properties* props = pw_properties_new(
        PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, name.c_str(),
        PW_KEY_MEDIA_CLASS, "Video/Source",
        PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_MEDIA_CATEGORY, "Capture",
        nullptr);
    // Set after the defaults, so an extra property with the same key replaces the default.
    for (const auto& [key, value] : extraProperties) pw_properties_set(props, key.c_str(), value.c_str());
    // pw_stream_new() takes over props even when it fails, so neither path frees them.
    stream = pw_stream_new(core, name.c_str(), props);
    if (!stream) {
        ofLogError("ofxPipeWire") << "cannot create the PipeWire stream \"" << name << "\"";
        return;
    }
    pw_stream_add_listener(stream, &listener->hook, &listener->events, this);

    // The formats, then the controls and their values, so that the node has
    // its controls from the moment readers see it.
    constexpr size_t formatBytes = 2048;
    // The pods collected in params point into this storage, so it must stay alive and unresized
    // until pw_stream_connect() returns.
    std::vector<uint8_t> storage(formatBytes + ofxPipeWireControlParams::bytesNeeded(controlList));
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    const spa_pod* offers[ofxPipeWireFormats::offerCount];
    const int count =
        ofxPipeWireFormats::buildOffers(builder, width, height, frameRate, offers, ofxPipeWireFormats::offerCount);
    std::vector<const spa_pod*> params(offers, offers + count);
    if (!controlList.empty()) {
        ofxPipeWireControlParams::buildPropInfo(builder, controlList, params);
        if (const spa_pod* props = ofxPipeWireControlParams::buildProps(builder, controlList, controls->values()))
            params.push_back(props);
    }
    // DRIVER lets onFrameWaiting() start graph cycles itself; MAP_BUFFERS gives fill() a mapped
    // plane to write to.
    const int result = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params.data(),
        static_cast<uint32_t>(params.size()));
    if (result < 0) {
        ofLogError("ofxPipeWire") << "cannot connect the PipeWire stream \"" << name << "\": " << spa_strerror(result);
        destroyStream();
    }
}

void ofxPipeWireStream::destroyStream() {
    streaming.store(false, std::memory_order_release);
    withdrawBuffers({});
    if (!stream) return;
    // Unhooked before the destroy, so that a state change it causes cannot arm the rebuild timer
    // for a stream taken down on purpose.
    spa_hook_remove(&listener->hook);
    pw_stream_destroy(stream);
    stream = nullptr;
}

void ofxPipeWireStream::withdrawBuffers(const ofxPipeWireFormats::Negotiated& next) {
    std::unique_lock<std::mutex> lock(handOff);
    // Closed before the wait, which releases the mutex: otherwise publish() could take another
    // spare buffer meanwhile and the wait might go on for frame after frame.
    accepting = false;
    writeDone.wait(lock, [this] { return writing == nullptr; });
    spare.clear();
    waiting = nullptr;
    format = next;
    accepting = format.layout != ofxPipeWireFormats::Layout::None;
}

void ofxPipeWireStream::forgetBuffer(pw_buffer* buffer) {
    std::unique_lock<std::mutex> lock(handOff);
    // Waits for this buffer only; a copy into another one may go on. publish() moves a buffer from
    // writing to waiting under a single lock, so the check of waiting below catches one whose copy
    // has just ended.
    writeDone.wait(lock, [&] { return writing != buffer; });
    spare.erase(std::remove(spare.begin(), spare.end(), buffer), spare.end());
    if (waiting == buffer) waiting = nullptr;
}

void ofxPipeWireStream::takeSpareBuffers() {
    if (!stream) return;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
        std::lock_guard<std::mutex> lock(handOff);
        spare.push_back(buffer);
    }
}

void ofxPipeWireStream::Listener::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    bool formatSettled;
    {
        std::lock_guard<std::mutex> lock(self->handOff);
        formatSettled = self->accepting;
    }
    if (state == PW_STREAM_STATE_PAUSED) pw_stream_flush(self->stream, false);
    // Filled before streaming is set, so that the first frame let in can find a buffer.
    if (state == PW_STREAM_STATE_STREAMING) self->takeSpareBuffers();
    self->streaming.store(state == PW_STREAM_STATE_STREAMING && formatSettled, std::memory_order_release);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        // The node went away while the connection stayed (destroyed by a
        // tool, or an error on the daemon's side): the stream cannot be
        // destroyed inside its own event, so the timer makes it again.
        // When the whole connection is going, coreLost() stops the timer.
        ofLogVerbose("ofxPipeWire") << "stream \"" << self->name << "\": " << (error ? error : "unconnected");
        // A single shot, 500 ms from now. A further event within that time sets the timer anew, so
        // an error followed by a disconnect leads to one rebuild.
        timespec delay = rebuildDelay;
        pw_loop_update_timer(self->connection->getLoop(), self->rebuildTimer, &delay, nullptr, false);
    }
}

void ofxPipeWireStream::Listener::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    if (id == SPA_PARAM_Props) {
        // A reader's set: the application decides, and its values come back
        // through setControlValues; Props changes only then.
        for (const auto& [index, value] : ofxPipeWireControlParams::parseProps(param, self->controlList))
            self->controls->hear(index, value);
        return;
    }
    if (id != SPA_PARAM_Format) return;
    const ofxPipeWireFormats::Negotiated format = ofxPipeWireFormats::parseFormat(param);
    // Comes before the flush and the new buffer parameters, so no copy in the old format is still
    // running when the buffers change.
    self->withdrawBuffers(format);
    // A frame queued for readers that have left would otherwise go first to
    // the next reader, in the old format, and every frame after it a cycle late.
    pw_stream_flush(self->stream, false);
    if (format.layout == ofxPipeWireFormats::Layout::None) return;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    const int count = ofxPipeWireFormats::buildBufferParams(builder, format, params, 2);
    pw_stream_update_params(self->stream, params, static_cast<uint32_t>(count));
}

void ofxPipeWireStream::Listener::onRemoveBuffer(void* data, pw_buffer* buffer) {
    static_cast<ofxPipeWireStream*>(data)->forgetBuffer(buffer);
}

void ofxPipeWireStream::onControlValues(void* data, uint64_t) {
    static_cast<ofxPipeWireStream*>(data)->publishControlValues();
}

// Replaces the node's Props; its readers are told the param changed.
void ofxPipeWireStream::publishControlValues() {
    // Values changed while there is no stream are not lost: buildStream() reads the current ones
    // when it makes the next node.
    if (!stream || controlList.empty()) return;
    std::vector<uint8_t> storage(ofxPipeWireControlParams::bytesNeeded(controlList));
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    const spa_pod* props = ofxPipeWireControlParams::buildProps(builder, controlList, controls->values());
    if (props) pw_stream_update_params(stream, &props, 1);
}

void ofxPipeWireStream::onRebuild(void* data, uint64_t) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    if (!self->core) return;
    ofLogNotice("ofxPipeWire") << "the node of \"" << self->name << "\" went away; offering it again";
    self->destroyStream();
    self->buildStream();
}

void ofxPipeWireStream::publish(const ofxPS3EyeFrame& frame) {
    if (!streaming.load(std::memory_order_acquire)) return;
    pw_buffer* buffer = nullptr;
    ofxPipeWireFormats::Negotiated settled;
    {
        std::lock_guard<std::mutex> lock(handOff);
        if (accepting && !spare.empty()) {
            buffer = spare.front();
            spare.pop_front();
            // Marked under the same lock that takes it from spare, so withdrawBuffers() and
            // forgetBuffer() cannot miss a copy about to start.
            writing = buffer;
            settled = format;
        }
    }
    if (!buffer) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        // The loop thread takes the buffers the daemon gave back when woken.
        pw_loop_signal_event(connection->getLoop(), frameWaiting);
        return;
    }
    const bool written = fill(buffer, frame, settled);
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(handOff);
        writing = nullptr;
        // If frame 8 is finished before the loop thread has queued frame 7, the buffer of 7
        // returns to spare, counts as dropped, and only 8 goes out. With the hand-off closed,
        // withdrawBuffers() is waiting for this write and clears waiting itself.
        if (accepting && waiting) {
            spare.push_back(waiting);
            replaced = true;
        }
        waiting = buffer;
    }
    writeDone.notify_all();
    if (replaced || !written) dropped.fetch_add(1, std::memory_order_relaxed);
    pw_loop_signal_event(connection->getLoop(), frameWaiting);
}

void ofxPipeWireStream::onFrameWaiting(void* data, uint64_t) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    if (!self->stream) return;
    // Done even when no frame waits, because publish() also signals this event when it has run out
    // of spare buffers.
    self->takeSpareBuffers();
    pw_buffer* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->handOff);
        std::swap(buffer, self->waiting);
    }
    if (!buffer) return;
    pw_stream_queue_buffer(self->stream, buffer);
    // fill() leaves a size of zero when a frame did not go in whole; that buffer is still queued,
    // so it keeps circulating, but is not counted as sent.
    if (buffer->buffer->datas[0].chunk->size > 0) self->sent.fetch_add(1, std::memory_order_relaxed);
    // When another node drives the graph, the cycles are started there and the queued frame goes
    // out with one of them.
    if (pw_stream_is_driving(self->stream)) pw_stream_trigger_process(self->stream);
}
