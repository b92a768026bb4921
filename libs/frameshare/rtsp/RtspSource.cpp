/*
 * Keeps the newest frame of an RTSP stream and converts it to RGBA when a caller asks. open()
 * posts start() to the control thread, which builds the pipeline; GStreamer's threads then bring
 * the SDP to onSdp() and samples to take(), which numbers each frame and swaps it into `newest`.
 * Bus errors and silence lead to stop() or restartLater(). notify() bumps `signal`, on which
 * open() and read() sleep, checking the state under `lock` again after a wake. The pipeline and
 * its timers are touched on the control thread only, so they need no lock.
 */
#include "RtspSource.h"

#include <gst/rtsp/gstrtspurl.h>
#include <gst/video/video.h>

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "FrameShareFutex.h"
#include "RtspControl.h"
#include "UyvyToRgba.h"

namespace frameshare_rtsp {

using frameshare::WordScope;

namespace {

// Nanoseconds from the NTP epoch (1900), in which reference timestamps
// count, to the Unix epoch.
constexpr uint64_t ntpToUnixNs = 2208988800ull * 1000000000ull;
// The jitter buffer's wait for a missing packet. Over TCP none goes missing
// (nothing waits); a larger one would only hold frames back after a gap.
constexpr unsigned jitterLatencyMs = 20;

// sync=false hands frames over as they arrive instead of at their clock time, and one buffer with
// drop=true lets a newer frame replace one not yet pulled. start() finds the elements by the names
// src and sink.
const char* const pipelineLine =
    "rtspsrc name=src protocols=tcp add-reference-timestamp-meta=true ! rtpvrawdepay ! "
    "appsink name=sink sync=false max-buffers=1 drop=true";

int64_t nowNs(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t steadyNs() { return nowNs(CLOCK_MONOTONIC); }

GstCaps* ntpCaps() {
    static GstCaps* caps = gst_caps_new_empty_simple("timestamp/x-ntp");
    return caps;
}

// Judges the text alone, with no name lookup: localhost in any letter case, an IPv4 address whose
// first byte is 127, or the IPv6 loopback. Another host name counts as a different machine even if
// it resolves to this one, and its frames then get no monotonic capture time.
bool isLoopback(const std::string& host) {
    if (strcasecmp(host.c_str(), "localhost") == 0) return true;
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(address, address + 16, loopback);
    }
    return false;
}

// What a pipeline's error means to a reader.
int statusOf(const GError* error) {
    if (error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED: return FS_ERROR_AUTH;
            case GST_RESOURCE_ERROR_NOT_FOUND: return FS_ERROR_NOT_FOUND;
            default: return FS_ERROR_UNREACHABLE;
        }
    }
    if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) return FS_ERROR_UNSUPPORTED;
    if (error->domain == GST_STREAM_ERROR &&
        (error->code == GST_STREAM_ERROR_FORMAT || error->code == GST_STREAM_ERROR_WRONG_TYPE ||
         error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND || error->code == GST_STREAM_ERROR_NOT_IMPLEMENTED))
        return FS_ERROR_UNSUPPORTED;
    return FS_ERROR_UNREACHABLE;
}

// FS_ERROR_NOT_FOUND and FS_ERROR_UNREACHABLE, the fallback of statusOf(), are left out, so a
// mount or server that comes back later is found by a retry.
bool sticky(int status) { return status == FS_ERROR_AUTH || status == FS_ERROR_UNSUPPORTED; }

// The frame period a caps or an SDP says, 0 when neither says.
double periodOf(int numerator, int denominator) {
    // 25/1 gives 40,000,000 ns and 30000/1001 about 33,366,667 ns. A zero or negative part gives
    // 0, which take() treats as no known period.
    return numerator > 0 && denominator > 0 ? 1e9 * denominator / numerator : 0;
}

}  // namespace

int parseRtspUrl(const char* url, RtspAddress& out) {
    // Only the plain scheme passes, in any letter case; a null URL is refused too. `out` is
    // written only when the result is FS_OK.
    if (!url || strncasecmp(url, "rtsp://", 7) != 0) return FS_ERROR_UNSUPPORTED;
    GstRTSPUrl* parsed = nullptr;
    if (gst_rtsp_url_parse(url, &parsed) != GST_RTSP_OK || !parsed) return FS_ERROR_UNSUPPORTED;
    int status = FS_ERROR_UNSUPPORTED;
    if (parsed->host && *parsed->host) {
        gchar* request = gst_rtsp_url_get_request_uri(parsed);
        out.location = request;
        g_free(request);
        out.user = parsed->user ? parsed->user : "";
        out.password = parsed->passwd ? parsed->passwd : "";
        out.shown = out.location;
        if (!out.user.empty()) out.shown.insert(7, out.user + "@");
        out.thisMachine = isLoopback(parsed->host);
        status = FS_OK;
    }
    gst_rtsp_url_free(parsed);
    return status;
}

RtspSource::RtspSource(RtspAddress address) : address(std::move(address)) {}

RtspSource::~RtspSource() {
    if (newest) gst_sample_unref(newest);
}

void RtspSource::notify() {
    // The release pairs with the acquire loads in open() and read(). It may be called with or
    // without `lock` held.
    signal.fetch_add(1, std::memory_order_release);
    frameshare::wakeAll(signal, WordScope::process);
}

const uint32_t* RtspSource::signalWord() const { return reinterpret_cast<const uint32_t*>(&signal); }

uint64_t RtspSource::frames() const {
    std::lock_guard<std::mutex> hold(lock);
    return received;
}

bool RtspSource::ready() const {
    std::lock_guard<std::mutex> hold(lock);
    // True when read() has something to return without waiting. A frame fetched by copyNewest()
    // still counts as unread, since that call leaves lastRead alone.
    return failure != FS_OK || closed || (newest && newestFacts.index > lastRead.load());
}

int RtspSource::status() const {
    std::lock_guard<std::mutex> hold(lock);
    if (failure != FS_OK) return failure;
    // Until the current connection has its SDP, as between a stop() and the next server's answer,
    // a reader without a lasting failure reports FS_ERROR_SERVER_GONE.
    return !closed && described ? FS_OK : FS_ERROR_SERVER_GONE;
}

// ---- the control thread

void RtspSource::start() {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Makes late calls harmless: a retry timer that fires after reopen() has already made a
        // pipeline, or after a close or lasting failure, does nothing.
        if (pipeline || closed || failure != FS_OK) return;
    }
    GError* error = nullptr;
    pipeline = gst_parse_launch(pipelineLine, &error);
    if (!pipeline) {
        if (error) g_error_free(error);
        std::lock_guard<std::mutex> hold(lock);
        failure = FS_ERROR_UNSUPPORTED;
        notify();
        return;
    }
    if (error) g_error_free(error);  // a warning: the pipeline was made
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    // g_object_set reads each variadic argument by its property's type, so the timeout must be
    // passed as 64 bits. The property counts microseconds: 2000 ms becomes 2,000,000.
    g_object_set(source, "location", address.location.c_str(), "latency", jitterLatencyMs, "tcp-timeout",
                 guint64(std::chrono::microseconds(answerLimit).count()), nullptr);
    if (!address.user.empty())
        g_object_set(source, "user-id", address.user.c_str(), "user-pw", address.password.c_str(), nullptr);
    // The callbacks get a bare `this`. It stays valid because the close task holds a shared
    // reference until stop() has ended the pipeline.
    g_signal_connect(source, "on-sdp", G_CALLBACK(onSdp), this);
    gst_object_unref(source);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);

    GstBus* bus = gst_element_get_bus(pipeline);
    busWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    // A bus watch calls a GstBusFunc through GSourceFunc's type, as
    // gst_bus_add_watch itself sets it up (void (*)() cast in between).
    const GstBusFunc onMessage = [](GstBus*, GstMessage* message, gpointer self) -> gboolean {
        static_cast<RtspSource*>(self)->onBus(message);
        return G_SOURCE_CONTINUE;
    };
    g_source_set_callback(busWatch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onMessage)), this,
                          nullptr);
    g_source_attach(busWatch, RtspControl::instance().context());
    // The watchdog outlives single pipelines: stop() leaves it running and the close task ends it,
    // so a restart must not make a second one.
    if (!watchdog) {
        watchdog = g_timeout_source_new(guint(watchdogPeriod.count()));
        g_source_set_callback(
            watchdog,
            [](gpointer self) -> gboolean {
                static_cast<RtspSource*>(self)->onWatchdog();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(watchdog, RtspControl::instance().context());
    }
    // Gives a new connection the whole quietLimit; otherwise the watchdog would judge it by the
    // last frame of the one before.
    lastActivityNs.store(steadyNs());
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

void RtspSource::stop() {
    // This may run inside the watch's own dispatch, by way of onBus(). GLib holds a reference
    // meanwhile, and a destroyed source is not called again even though the callback returns
    // G_SOURCE_CONTINUE.
    if (busWatch) {
        g_source_destroy(busWatch);
        g_source_unref(busWatch);
        busWatch = nullptr;
    }
    if (pipeline) {
        // Waits for the streaming threads: no frame is handed in after this.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
    // Locked only now: take() and onSdp() need `lock`, so holding it while waiting for the
    // streaming threads would deadlock. `newest` is kept, so the last frame can still be copied
    // while disconnected.
    std::lock_guard<std::mutex> hold(lock);
    described = false;
    notify();
}

void RtspSource::restartLater() {
    const bool streamed = steadyNs() - lastActivityNs.load() < std::chrono::nanoseconds(quietLimit).count();
    stop();
    if (closed || retry) return;
    retryDelay = streamed ? firstRetry : std::min(retryDelay * 2, longestRetry);
    retry = g_timeout_source_new(guint(retryDelay.count()));
    g_source_set_callback(
        retry,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<RtspSource*>(data);
            // Released and cleared before start(), because restartLater() arms no new timer while
            // `retry` is set. GLib keeps the source alive until this callback returns.
            g_source_unref(self->retry);
            self->retry = nullptr;
            self->start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(retry, RtspControl::instance().context());
}

void RtspSource::onBus(GstMessage* message) {
    int status = FS_OK;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        status = error ? statusOf(error) : FS_ERROR_UNREACHABLE;
        if (error) g_error_free(error);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        status = FS_ERROR_SERVER_GONE;
    } else {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        if (opening) {  // open() answers with it
            if (openingError == FS_OK) openingError = status;
            notify();
            return;
        }
        if (sticky(status)) failure = status;
        // A failure already recorded, such as onSdp()'s, wins over this message: even an error
        // that would otherwise be retried then ends the connection until reopen().
        status = failure;
    }
    if (status != FS_OK) {  // never again by itself (a stream it cannot read may have said so first)
        stop();
        return;
    }
    restartLater();
}

void RtspSource::onWatchdog() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (opening || closed) return;
    }
    // With checks 250 ms apart, a silent stream is ended roughly 2 to 2.25 s after its last frame.
    if (pipeline && steadyNs() - lastActivityNs.load() > std::chrono::nanoseconds(quietLimit).count())
        restartLater();
}

// ---- GStreamer's streaming threads

void RtspSource::onSdp(GstElement*, GstSDPMessage* sdp, gpointer data) {
    auto* self = static_cast<RtspSource*>(data);
    bool raw = false;
    double period = 0;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        const gchar* map = gst_sdp_media_get_attribute_val(media, "rtpmap");
        raw = raw || (map && strstr(map, " RAW/"));
        if (const gchar* rate = gst_sdp_media_get_attribute_val(media, "framerate")) period = periodOf(atoi(rate), 1);
    }
    std::lock_guard<std::mutex> hold(self->lock);
    self->described = true;
    self->sdpPeriodNs = period;
    // Only the verdict is recorded here. Ending the pipeline is left to the control thread, since
    // stop() waits for the streaming threads.
    if (!raw) {
        self->failure = FS_ERROR_UNSUPPORTED;  // an H.264 mount, or another server's stream
        if (self->opening && self->openingError == FS_OK) self->openingError = FS_ERROR_UNSUPPORTED;
    }
    self->notify();
}

GstFlowReturn RtspSource::onSample(GstAppSink* sink, gpointer self) {
    // The pulled sample carries a reference that passes to take(), which keeps it in `newest`
    // until the next frame replaces it or the destructor releases it.
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) static_cast<RtspSource*>(self)->take(sample);
    return GST_FLOW_OK;
}

void RtspSource::take(GstSample* sample) {
    Facts facts;
    facts.arrivedNs = uint64_t(steadyNs());
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (GstReferenceTimestampMeta* meta = buffer ? gst_buffer_get_reference_timestamp_meta(buffer, ntpCaps()) : nullptr)
        if (meta->timestamp > ntpToUnixNs) facts.captureRealtimeNs = meta->timestamp - ntpToUnixNs;
    if (facts.captureRealtimeNs && address.thisMachine) {
        // The offset between the clocks is measured now: with realtime at 5000 s and monotonic at
        // 200 s it is 4800 s, so a capture at 4990 s becomes 190 s.
        const int64_t realtimeLessMonotonic = nowNs(CLOCK_REALTIME) - nowNs(CLOCK_MONOTONIC);
        facts.captureMonotonicNs = uint64_t(int64_t(facts.captureRealtimeNs) - realtimeLessMonotonic);
    }
    int rateNumerator = 0, rateDenominator = 0;
    if (GstCaps* caps = gst_sample_get_caps(sample))
        if (gst_caps_get_size(caps) > 0)
            gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &rateNumerator, &rateDenominator);
    {
        std::lock_guard<std::mutex> hold(lock);
        const double period = rateNumerator > 0 ? periodOf(rateNumerator, rateDenominator) : sdpPeriodNs;
        facts.index = ++received;
        facts.lost = newestFacts.lost;
        // At a 40 ms period, a capture time 120 ms after the last gives 3 steps: `number` rises by
        // 3 and `lost` by 2. The first frame, an unknown period or capture time, and a sender's
        // clock that stood still or went back count as one step.
        uint64_t steps = 1;
        // The frame periods since the last frame: more than one when frames
        // were lost on the way, by the sender or while disconnected.
        if (newestFacts.number && period > 0 && facts.captureRealtimeNs > lastCaptureNs && lastCaptureNs)
            steps = std::max<uint64_t>(1, uint64_t(std::llround((facts.captureRealtimeNs - lastCaptureNs) / period)));
        facts.number = newestFacts.number + steps;
        facts.lost += steps - 1;
        if (facts.captureRealtimeNs) lastCaptureNs = facts.captureRealtimeNs;
        if (newest) gst_sample_unref(newest);
        newest = sample;
        newestFacts = facts;
    }
    lastActivityNs.store(int64_t(facts.arrivedNs));
    notify();
}

// ---- the caller's thread

int RtspSource::open(int timeoutMs) {
    RtspControl::instance().run([self = shared_from_this()] { self->start(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // Loaded before the state is checked, so a notify() from here on makes the word differ
        // from `seen` and its wake-up is not slept through.
        const uint32_t seen = signal.load(std::memory_order_acquire);
        {
            std::lock_guard<std::mutex> hold(lock);
            if (failure != FS_OK || openingError != FS_OK) return failure != FS_OK ? failure : openingError;
            const bool answered = received > 0 || described;
            const bool late = timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline;
            // A frame ends the wait at once. At the deadline an SDP alone is enough, so a stream
            // that has answered but sent no frame still opens. A negative timeout is never late.
            if (received > 0 || (late && answered)) {
                // Cleared under the same lock as the check, which leaves no gap: an error before
                // this is open()'s answer, and one after it takes onBus()'s retry path.
                opening = false;
                return FS_OK;
            }
            if (late) return FS_ERROR_TIMED_OUT;
        }
        const auto left = timeoutMs < 0 ? std::chrono::nanoseconds(std::chrono::hours(1))
                                        : std::chrono::nanoseconds(deadline - std::chrono::steady_clock::now());
        // The deadline can pass between the check and the subtraction, so the wait is kept at 1 ns
        // or more.
        frameshare::waitWhile(&signal, seen, std::max(left, std::chrono::nanoseconds(1)), WordScope::process);
    }
}

void RtspSource::close() {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set before the task is queued, so a retry timer that fires first finds it in start() and
        // makes no new pipeline.
        closed = true;
        notify();
    }
    RtspControl::instance().run([self = shared_from_this()] {
        self->stop();
        // These are destroyed on the thread that dispatches them, so neither can be halfway
        // through its callback, and their bare `this` is not used again.
        for (GSource** timer : {&self->watchdog, &self->retry}) {
            if (!*timer) continue;
            g_source_destroy(*timer);
            g_source_unref(*timer);
            *timer = nullptr;
        }
    });
}

int RtspSource::reopen() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (closed) return FS_ERROR_SERVER_GONE;
        // Must be cleared before the task runs, because start() refuses while a failure stands. It
        // refuses an existing pipeline too, hence the stop() first.
        failure = FS_OK;
    }
    RtspControl::instance().run([self = shared_from_this()] {
        self->stop();
        self->start();
    });
    return FS_OK;
}

int RtspSource::copyIfNewer(uint64_t after, void* buffer, std::size_t capacity, fs_frame* frame, uint64_t& copied) {
    copied = 0;
    GstSample* sample = nullptr;
    Facts facts;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!newest || newestFacts.index <= after) return FS_ERROR_NO_FRAME;
        // Only a reference is taken under the lock. The slow conversion runs without it, and the
        // streaming thread can replace `newest` meanwhile without freeing this sample.
        sample = gst_sample_ref(newest);
        facts = newestFacts;
    }
    GstVideoInfo info;
    GstVideoFrame video;
    int status = FS_ERROR_UNSUPPORTED;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer_ = gst_sample_get_buffer(sample);
    // Two UYVY pixels share their colour values in four bytes, hence the even width. Mapping comes
    // last, so the block is entered only with a mapped frame, which it unmaps.
    if (caps && buffer_ && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_UYVY &&
        GST_VIDEO_INFO_WIDTH(&info) % 2 == 0 && gst_video_frame_map(&video, &info, buffer_, GST_MAP_READ)) {
        fs_frame out{};
        out.width = uint32_t(GST_VIDEO_INFO_WIDTH(&info));
        out.height = uint32_t(GST_VIDEO_INFO_HEIGHT(&info));
        out.stride = 4 * out.width;
        out.top_first = 1;
        out.bytes = std::size_t(out.stride) * out.height;
        out.number = facts.number;
        out.lost = facts.lost;
        out.capture_ns = facts.captureMonotonicNs;
        out.capture_realtime_ns = facts.captureRealtimeNs;
        out.publish_index = facts.index;
        out.publish_ns = facts.arrivedNs;
        // Filled in before the capacity check, so a call with a null or short buffer still learns
        // the size it needs: 1920x1080 has a stride of 7680 and takes 8,294,400 bytes.
        if (frame) *frame = out;
        if (buffer && capacity >= out.bytes) {
            uyvyToRgba(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0)),
                       std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0)), int(out.width), int(out.height),
                       static_cast<uint8_t*>(buffer), scratch);
            status = FS_OK;
            copied = facts.index;
        } else {
            status = FS_ERROR_BUFFER_TOO_SMALL;
        }
        gst_video_frame_unmap(&video);
    }
    gst_sample_unref(sample);
    if (status == FS_ERROR_UNSUPPORTED) {  // not the raw mount's 4:2:2: never readable
        std::lock_guard<std::mutex> hold(lock);
        failure = FS_ERROR_UNSUPPORTED;
    }
    return status;
}

int RtspSource::copyNewest(void* buffer, std::size_t capacity, fs_frame* frame) {
    uint64_t copied = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (failure != FS_OK) return failure;
    }
    // Indexes start at 1, so 0 accepts whatever frame is held, whether read before or not.
    return copyIfNewer(0, buffer, capacity, frame, copied);
}

int RtspSource::read(int timeoutMs, void* buffer, std::size_t capacity, fs_frame* frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const uint32_t seen = signal.load(std::memory_order_acquire);
        {
            std::lock_guard<std::mutex> hold(lock);
            if (failure != FS_OK) return failure;
            if (closed) return FS_ERROR_SERVER_GONE;
        }
        uint64_t copied = 0;
        const int status = copyIfNewer(lastRead.load(), buffer, capacity, frame, copied);
        if (copied) {
            // Advanced only after a full copy, so a read refused for a short buffer can be
            // repeated without losing the frame, unless a newer one has replaced it.
            lastRead.store(copied);
            return FS_OK;
        }
        if (status != FS_ERROR_NO_FRAME) return status;
        if (timeoutMs == 0) return FS_ERROR_TIMED_OUT;
        // A negative timeout keeps this value: the loop wakes at least hourly, checks again and
        // goes on waiting.
        auto left = std::chrono::nanoseconds(std::chrono::hours(1));
        if (timeoutMs > 0) {
            left = deadline - std::chrono::steady_clock::now();
            if (left.count() <= 0) return FS_ERROR_TIMED_OUT;
        }
        frameshare::waitWhile(&signal, seen, left, WordScope::process);
    }
}

}  // namespace frameshare_rtsp
