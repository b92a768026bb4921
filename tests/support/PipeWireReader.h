/*
 * Connects a PipeWire capture stream to a named node and records when each frame arrives. The
 * constructor offers one format; once it is agreed, onParamChanged asks for header metadata, and
 * onProcess then stamps and stores the frames on the loop thread. Two locks are in play: the
 * loop's lock keeps callbacks out while the stream is set up, held back or destroyed, and the
 * mutex guards the list of arrivals that test threads copy, clear or wait on. pw_init has to have
 * run before a reader is made.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

// A PipeWire reader of one node in one format, as another program would be:
// its own connection and loop thread. It notes, for each frame, the header's
// seq and pts and when it arrived (CLOCK_MONOTONIC, the clock of the pts).
class PipeWireReader {
public:
    // A buffer without a header leaves seq and pts at 0, with only the arrival time set.
    struct Arrival {
        uint64_t seq = 0;
        int64_t pts = 0;
        int64_t arrivedNs = 0;
        bool corrupted = false;
    };

    PipeWireReader(const std::string& node, spa_video_format format, int width, int height, int frameRate) {
        loop = pw_thread_loop_new("bench-reader", nullptr);
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = &PipeWireReader::onProcess;
        events.param_changed = &PipeWireReader::onParamChanged;
        // Taken before the thread starts, so no callback can run until the stream is assigned and
        // connected.
        pw_thread_loop_lock(loop);
        pw_thread_loop_start(loop);
        stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "eyeshare test reader",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                              PW_KEY_TARGET_OBJECT, node.c_str(), nullptr),
            &events, this);
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        const spa_fraction rate{static_cast<uint32_t>(frameRate), 1};
        // Every property is a single value, not a range, so the link gets exactly this size,
        // format and rate or none at all. The pod lies in storage, which must live until the
        // connect call returns.
        const spa_pod* offer = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                          &offer, 1);
        pw_thread_loop_unlock(loop);
    }
    // The stream goes first, under the lock, so no callback is using it. The lock must be released
    // before the stop, which joins a thread that needs that lock to finish.
    ~PipeWireReader() {
        pw_thread_loop_lock(loop);
        pw_stream_destroy(stream);
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_thread_loop_destroy(loop);
    }

    // The stream holds pointers to this object and its events, so a copy would not receive the
    // callbacks.
    PipeWireReader(const PipeWireReader&) = delete;
    PipeWireReader& operator=(const PipeWireReader&) = delete;

    std::vector<Arrival> arrivals() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // From the frame's time stamp to the reader's hands.
    std::vector<double> latenciesMs() {
        // Frames without a positive pts are left out, so the result can be shorter than
        // arrivals(). A pts of 5,000,000 ns and an arrival at 7,500,000 ns give 2.5 ms.
        std::vector<double> latencies;
        for (const Arrival& a : arrivals())
            if (a.pts > 0) latencies.push_back(double(a.arrivedNs - a.pts) / 1e6);
        return latencies;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
    }
    // Keeps the reader's loop thread from taking frames for a while, as a
    // reader busy elsewhere would.
    void holdBack(std::chrono::milliseconds duration) {
        // Callbacks run with this lock held, so they wait while the caller sleeps. Frames still
        // queued are stamped late, and the delay shows in their latency.
        pw_thread_loop_lock(loop);
        std::this_thread::sleep_for(duration);
        pw_thread_loop_unlock(loop);
    }
    // Waits until condition(arrivals so far) holds; false after the timeout.
    template <class Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
        // The condition is tested at once and again after each frame, with the mutex held, so it
        // must not call arrivals() or clear(), which would deadlock.
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return condition(received); });
    }

private:
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireReader*>(data);
        // Other parameters are reported here too, and a null one means the format was cleared.
        if (id != SPA_PARAM_Format || !param) return;
        uint8_t storage[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* meta = static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream, &meta, 1);
    }
    static void onProcess(void* data) {
        auto* self = static_cast<PipeWireReader*>(data);
        // One call may find several frames queued, so it drains until none is left.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
            timespec now;
            // Read before the mutex is taken, so waiting for a test thread does not count as
            // latency.
            clock_gettime(CLOCK_MONOTONIC, &now);
            Arrival arrival;
            arrival.arrivedNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
            auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
            if (header) {
                arrival.seq = header->seq;
                arrival.pts = header->pts;
                arrival.corrupted = (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
            }
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->received.push_back(arrival);
            }
            self->arrived.notify_all();
            // Hands the buffer back for reuse; kept buffers would exhaust the pool and stop the
            // frames. The header is not touched after this.
            pw_stream_queue_buffer(self->stream, buffer);
        }
    }

    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    // Must outlive the stream, which keeps a pointer to it and not a copy.
    pw_stream_events events{};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Arrival> received;
};
