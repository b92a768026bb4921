#include "ofxPipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include "ofLog.h"

struct ofxPipeWireStream::Listener {
    spa_hook hook{};
    pw_stream_events events{};

    Listener() {
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Listener::onStateChanged;
        events.param_changed = &Listener::onParamChanged;
    }
    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
};

ofxPipeWireStream::ofxPipeWireStream(std::string name_, int width_, int height_, int frameRate_,
                                     std::vector<std::pair<std::string, std::string>> extraProperties_)
    : name(std::move(name_)), width(width_), height(height_), frameRate(frameRate_),
      extraProperties(std::move(extraProperties_)), connection(ofxPipeWireConnection::shared()),
      listener(std::make_unique<Listener>()) {
    {
        ofxPipeWireConnection::Lock lock(*connection);
        frameQueued = pw_loop_add_event(connection->getLoop(), &ofxPipeWireStream::onFrameQueued, this);
    }
    connection->attach(this);
}

ofxPipeWireStream::~ofxPipeWireStream() {
    connection->detach(this);
    ofxPipeWireConnection::Lock lock(*connection);
    destroyStream();
    pw_loop_destroy_source(connection->getLoop(), frameQueued);
}

void ofxPipeWireStream::onFrameQueued(void* data, uint64_t) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    if (self->stream && pw_stream_is_driving(self->stream)) pw_stream_trigger_process(self->stream);
}

void ofxPipeWireStream::coreConnected(pw_core* core) {
    pw_properties* props = pw_properties_new(
        PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, name.c_str(),
        PW_KEY_MEDIA_CLASS, "Video/Source",
        PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_MEDIA_CATEGORY, "Capture",
        nullptr);
    for (const auto& [key, value] : extraProperties) pw_properties_set(props, key.c_str(), value.c_str());
    stream = pw_stream_new(core, name.c_str(), props);
    if (!stream) {
        ofLogError("ofxPipeWire") << "cannot create the PipeWire stream \"" << name << "\"";
        return;
    }
    pw_stream_add_listener(stream, &listener->hook, &listener->events, this);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* offer = ofxPipeWireFormats::buildOffer(builder, width, height, frameRate);
    const int result = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), &offer, 1);
    if (result < 0) {
        ofLogError("ofxPipeWire") << "cannot connect the PipeWire stream \"" << name << "\": " << spa_strerror(result);
        destroyStream();
    }
}

void ofxPipeWireStream::coreLost() { destroyStream(); }

void ofxPipeWireStream::destroyStream() {
    streaming.store(false, std::memory_order_release);
    if (!stream) return;
    spa_hook_remove(&listener->hook);
    pw_stream_destroy(stream);
    stream = nullptr;
    format = {};
}

void ofxPipeWireStream::Listener::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    self->streaming.store(state == PW_STREAM_STATE_STREAMING && self->format.layout != ofxPipeWireFormats::Layout::None,
                          std::memory_order_release);
    if (state == PW_STREAM_STATE_ERROR)
        ofLogVerbose("ofxPipeWire") << "stream \"" << self->name << "\": " << (error ? error : "error");
}

void ofxPipeWireStream::Listener::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<ofxPipeWireStream*>(data);
    if (id != SPA_PARAM_Format) return;
    self->format = ofxPipeWireFormats::parseFormat(param);
    if (self->format.layout == ofxPipeWireFormats::Layout::None) return;
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    const int count = ofxPipeWireFormats::buildBufferParams(builder, self->format, params, 2);
    pw_stream_update_params(self->stream, params, static_cast<uint32_t>(count));
}

void ofxPipeWireStream::publish(const ofxPipeWireFrame& frame) {
    if (!streaming.load(std::memory_order_acquire)) return;
    if (queueFrame(frame))
        // After the lock is let go, so that the woken loop thread does not
        // first wait for this one.
        pw_loop_signal_event(connection->getLoop(), frameQueued);
}

bool ofxPipeWireStream::queueFrame(const ofxPipeWireFrame& frame) {
    ofxPipeWireConnection::Lock lock(*connection);
    if (!stream || !streaming.load(std::memory_order_relaxed)) return false;
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    spa_buffer* spaBuffer = buffer->buffer;
    spa_data& plane = spaBuffer->datas[0];
    const uint32_t size = static_cast<uint32_t>(format.stride * format.height);
    const bool written = plane.data && plane.maxsize >= size &&
                         ofxPipeWireFormats::write(frame, format, static_cast<uint8_t*>(plane.data));
    plane.chunk->offset = 0;
    plane.chunk->stride = format.stride;
    plane.chunk->size = written ? size : 0;
    plane.chunk->flags = written ? SPA_CHUNK_FLAG_NONE : SPA_CHUNK_FLAG_CORRUPTED;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = static_cast<int64_t>(frame.timestampNs);
        header->dts_offset = 0;
        header->seq = sequence++;
        header->flags = written ? 0 : SPA_META_HEADER_FLAG_CORRUPTED;
    }
    pw_stream_queue_buffer(stream, buffer);
    (written ? sent : dropped).fetch_add(1, std::memory_order_relaxed);
    return true;
}
