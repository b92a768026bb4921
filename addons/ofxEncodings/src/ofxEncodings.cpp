#include "ofxEncodings.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <vector>

#include "ofLog.h"
#include "ofxEncodingTap.h"
#include "ofxRtspEncoder.h"
#include "ofxWallClock.h"
#include "ofxYuyvFrames.h"

namespace {

std::atomic<int> encodersNow{0};

uint64_t clockNs(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// A frame captured up to this long before its encoding started still goes
// in (its time would be negative otherwise): the frame thread may hand over
// a frame a few frames old.
constexpr uint64_t baseMarginNs = 1000000000u;

// This machine's H.264 encoder, looked for once.
const std::string& h264Encoder() {
    static const std::string chosen = [] {
        gst_init(nullptr, nullptr);
        return ofxRtspChooseEncoder();
    }();
    return chosen;
}

// Only the newest frame waits for the encoder: pushing never blocks the
// camera's frame thread, and an encoder that falls behind skips frames.
const char* const kSource =
    "appsrc name=src is-live=true format=time do-timestamp=false block=false max-buffers=1 leaky-type=downstream";
// Every access unit is taken at once by the callback; the sink keeps none.
const char* const kSink = "appsink name=out sync=false async=false enable-last-sample=false max-buffers=4 drop=true";

// The encoder's part of the line, ending with " ! ". H.264 gets its
// parameter sets again before every key frame, so a tap that joins late
// can decode from its first key frame on.
std::string encoderLine(ofxCodec codec) {
    if (codec == ofxCodec::h264)
        return ofxRtspEncoderLine(h264Encoder()) +
               "h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au ! ";
    // Real time, no look-ahead (libvpx's lag would hold frames back), one
    // key frame a second.
    return "videoconvert ! video/x-raw,format=I420 ! vp8enc name=encoder deadline=1 cpu-used=8 lag-in-frames=0 "
           "end-usage=cbr error-resilient=default threads=2 ! ";
}

// H.264's half a bit a pixel and key frame a second, for VP8 too.
void configureVp8(GstElement* encoder, int width, int height, int rate) {
    if (!encoder) return;
    const long bits = long(width) * height * rate / 2;
    g_object_set(encoder, "target-bitrate", gint(bits), "keyframe-max-dist", gint(rate), nullptr);
}

}  // namespace

const char* ofxCodecName(ofxCodec codec) { return codec == ofxCodec::h264 ? "H.264" : "VP8"; }

// One camera's encoding in one codec.
struct ofxEncodingTap::Encoding {
    Encoding(int camera, ofxCodec codec) : camera(camera), codec(codec) {}
    ~Encoding() {
        if (pipeline) stop();
        if (taps > 0) --encodersNow;
    }

    const int camera;
    const ofxCodec codec;
    // The camera's picture as last seen, for an encoder set up before its
    // first frame arrives (the camera's largest size at its full rate until then).
    std::atomic<int> width{640}, height{480}, rate{60};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> lastKeyRequestNs{0};

    // Starting and stopping: the taps' threads. The pipeline, once made,
    // stays until the camera goes, idle (fed no frame) while no tap is open:
    // GStreamer 1.22 keeps an ended encoding pipeline referenced, with its
    // descriptors, so a pipeline made for each run would leak with
    // every viewer who comes alone and goes.
    std::mutex control;
    int taps = 0;
    GstElement* pipeline = nullptr;

    // What the frame thread and key frame requests reach while it runs: its
    // appsrc and appsink (referenced), the wall-clock time its running time
    // counts from, and which run this is.
    std::mutex feedLock;
    GstElement* source = nullptr;
    GstElement* sink = nullptr;
    bool fed = false;  // a tap is open: the frame thread feeds it
    uint64_t baseRealtimeNs = 0;
    uint64_t run = 0;

    // The taps, walked by the streaming thread for every access unit.
    std::mutex tapsLock;
    std::vector<ofxEncodingTap*> list;

    bool start(std::string& why);
    void stop();
    // The first tap opened, the last one closed (control held).
    void feed(bool on);
    void requestKeyFrame();
    static GstFlowReturn onSample(GstAppSink* appsink, gpointer data);
    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data);
};

bool ofxEncodingTap::Encoding::start(std::string& why) {
    GError* error = nullptr;
    const std::string line = std::string(kSource) + " ! " + encoderLine(codec) + kSink;
    GstElement* made = gst_parse_launch(line.c_str(), &error);
    if (error) {
        why = std::string("the ") + ofxCodecName(codec) + " encoder cannot be made: " + error->message;
        g_error_free(error);
        if (made) gst_object_unref(made);
        return false;
    }
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(made), "encoder");
    if (codec == ofxCodec::h264) ofxRtspConfigureEncoder(encoder, h264Encoder(), width, height, rate);
    else configureVp8(encoder, width, height, rate);
    if (encoder) gst_object_unref(encoder);
    GstBus* bus = gst_element_get_bus(made);
    gst_bus_set_sync_handler(bus, onMessage, this, nullptr);
    gst_object_unref(bus);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(made), "src");
    GstElement* appsink = gst_bin_get_by_name(GST_BIN(made), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    if (gst_element_set_state(made, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        why = std::string("the ") + ofxCodecName(codec) + " encoder did not start";
        gst_element_set_state(made, GST_STATE_NULL);
        gst_object_unref(appsrc);
        gst_object_unref(appsink);
        gst_object_unref(made);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(feedLock);
        source = appsrc;
        sink = appsink;
        baseRealtimeNs = clockNs(CLOCK_REALTIME) - baseMarginNs;
        ++run;
    }
    pipeline = made;
    return true;
}

void ofxEncodingTap::Encoding::feed(bool on) {
    {
        std::lock_guard<std::mutex> hold(feedLock);
        if (fed == on) return;
        fed = on;
    }
    on ? ++encodersNow : --encodersNow;
    // Said once a run: how many encoders a camera has is seen in the log.
    if (on)
        ofLogNotice("ofxEncodings") << "Camera " << camera << ": " << ofxCodecName(codec) << " encoding started ("
                                    << (codec == ofxCodec::h264 ? h264Encoder() : std::string("vp8enc")) << ")";
    else
        ofLogNotice("ofxEncodings") << "Camera " << camera << ": " << ofxCodecName(codec) << " encoding ended";
}

void ofxEncodingTap::Encoding::stop() {
    GstElement* appsrc = nullptr;
    GstElement* appsink = nullptr;
    {
        std::lock_guard<std::mutex> hold(feedLock);
        std::swap(appsrc, source);
        std::swap(appsink, sink);
    }
    // Joins the streaming thread; it takes no lock held here.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
    if (appsrc) gst_object_unref(appsrc);
    if (appsink) gst_object_unref(appsink);
}

void ofxEncodingTap::Encoding::requestKeyFrame() {
    const uint64_t now = clockNs(CLOCK_MONOTONIC);
    uint64_t last = lastKeyRequestNs.load();
    if (last != 0 && now - last < minKeyFrameSpacingNs) return;
    if (!lastKeyRequestNs.compare_exchange_strong(last, now)) return;
    GstElement* appsink = nullptr;
    {
        std::lock_guard<std::mutex> hold(feedLock);
        if (sink) appsink = GST_ELEMENT(gst_object_ref(sink));
    }
    if (!appsink) return;
    // Travels upstream from the sink to the encoder.
    gst_element_send_event(appsink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(appsink);
}

GstFlowReturn ofxEncodingTap::Encoding::onSample(GstAppSink* appsink, gpointer data) {
    auto* encoding = static_cast<Encoding*>(data);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* unit = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (unit && segment && GST_BUFFER_PTS_IS_VALID(unit)) {
        // Encoders move their output into segments of their own (x264enc's
        // starts 1000 hours on): the running time is what the input had.
        const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(unit));
        uint64_t base = 0;
        {
            std::lock_guard<std::mutex> hold(encoding->feedLock);
            base = encoding->baseRealtimeNs;
        }
        if (GST_CLOCK_TIME_IS_VALID(running)) {
            const bool key = !GST_BUFFER_FLAG_IS_SET(unit, GST_BUFFER_FLAG_DELTA_UNIT);
            GstCaps* caps = gst_sample_get_caps(sample);
            std::lock_guard<std::mutex> hold(encoding->tapsLock);
            for (ofxEncodingTap* tap : encoding->list) tap->offer(unit, caps, base + running, key);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Nothing reads the encoding's bus: its errors are said, the rest let go.
GstBusSyncReply ofxEncodingTap::Encoding::onMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        auto* encoding = static_cast<Encoding*>(data);
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        ofLogError("ofxEncodings") << "Camera " << encoding->camera << ": the " << ofxCodecName(encoding->codec)
                                   << " encoding failed: " << (error ? error->message : "unknown error");
        if (error) g_error_free(error);
    }
    return GST_BUS_DROP;
}

namespace {
// An upstream force-key-unit event that reached a tap's appsrc (a receiver
// asked for a picture) goes to the encoder.
GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
    (*static_cast<std::shared_ptr<ofxEncodingTap::Encoding>*>(data))->requestKeyFrame();
    return GST_PAD_PROBE_DROP;
}

void releaseEncoding(gpointer data) { delete static_cast<std::shared_ptr<ofxEncodingTap::Encoding>*>(data); }
}  // namespace

ofxEncodingTap::ofxEncodingTap(std::shared_ptr<Encoding> encoding, GstElement* appsrc)
    : encoding(std::move(encoding)), appsrc(GST_ELEMENT(gst_object_ref(appsrc))) {
    if (GstPad* pad = gst_element_get_static_pad(this->appsrc, "src")) {
        probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent,
                                  new std::shared_ptr<Encoding>(this->encoding), releaseEncoding);
        gst_object_unref(pad);
    }
    std::lock_guard<std::mutex> hold(this->encoding->tapsLock);
    this->encoding->list.push_back(this);
}

ofxEncodingTap::~ofxEncodingTap() {
    {
        std::lock_guard<std::mutex> hold(encoding->tapsLock);
        encoding->list.erase(std::remove(encoding->list.begin(), encoding->list.end(), this), encoding->list.end());
    }
    if (GstPad* pad = gst_element_get_static_pad(appsrc, "src")) {
        if (probe) gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
    {
        std::lock_guard<std::mutex> hold(encoding->control);
        if (--encoding->taps == 0) encoding->feed(false);
    }
    if (setCaps) gst_caps_unref(setCaps);
    gst_object_unref(appsrc);
}

void ofxEncodingTap::requestKeyFrame() { encoding->requestKeyFrame(); }

void ofxEncodingTap::offer(GstBuffer* unit, GstCaps* caps, uint64_t captureRealtimeNs, bool key) {
    if (waitingForKey && !key) return encoding->requestKeyFrame();
    const GstClockTime pts = ofxCaptureRunningTime(appsrc, captureRealtimeNs);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        waitingForKey = true;  // its pipeline does not play yet
        return;
    }
    GstAppSrc* target = GST_APP_SRC(appsrc);
    if (gst_app_src_get_current_level_buffers(target) >= maxWaiting) {
        waitingForKey = true;
        droppedUnits.fetch_add(1);
        return encoding->requestKeyFrame();
    }
    if (caps && (!setCaps || !gst_caps_is_equal(caps, setCaps))) {
        gst_app_src_set_caps(target, caps);
        gst_caps_replace(&setCaps, caps);
    }
    GstBuffer* out = gst_buffer_copy(unit);  // shares the memory; its own times
    GST_BUFFER_PTS(out) = pts;
    GST_BUFFER_DTS(out) = pts;
    // The capture time itself, for the RTSP payloader's NTP-64 header extension.
    gst_buffer_add_reference_timestamp_meta(out, ofxNtpCaps(), captureRealtimeNs + ofxUnixToNtpNs, GST_CLOCK_TIME_NONE);
    if (gst_app_src_push_buffer(target, out) != GST_FLOW_OK) return;
    waitingForKey = false;
    pushedUnits.fetch_add(1);
}

struct ofxCameraEncodings::Impl {
    std::array<std::shared_ptr<ofxEncodingTap::Encoding>, ofxCodecCount> encodings;
    // The frame thread's own: its copy of the frame, and each encoding's run
    // and last time, so that times only grow within a run.
    ofxYuyvFrames frames;
    std::array<uint64_t, ofxCodecCount> run{};
    std::array<GstClockTime, ofxCodecCount> lastPts{};
};

ofxCameraEncodings::ofxCameraEncodings(int number) : impl(std::make_unique<Impl>()) {
    for (int i = 0; i < ofxCodecCount; ++i)
        impl->encodings[i] = std::make_shared<ofxEncodingTap::Encoding>(number, ofxCodec(i));
}

ofxCameraEncodings::~ofxCameraEncodings() = default;

void ofxCameraEncodings::publish(const ofxPS3EyeFrame& frame) {
    struct Target {
        int index;
        GstElement* appsrc;
        uint64_t base;
        uint64_t run;
    };
    std::vector<Target> targets;
    for (int i = 0; i < ofxCodecCount; ++i) {
        ofxEncodingTap::Encoding& encoding = *impl->encodings[i];
        if (frame.width > 0 && frame.height > 0 && frame.frameRate > 0)
            encoding.width = frame.width, encoding.height = frame.height, encoding.rate = frame.frameRate;
        std::lock_guard<std::mutex> hold(encoding.feedLock);
        if (encoding.source && encoding.fed)
            targets.push_back({i, GST_ELEMENT(gst_object_ref(encoding.source)), encoding.baseRealtimeNs, encoding.run});
    }
    if (targets.empty()) return;
    GstBuffer* bytes = impl->frames.copy(frame);
    for (const Target& target : targets) {
        if (bytes && frame.captureRealtimeNs >= target.base) {
            GstClockTime pts = frame.captureRealtimeNs - target.base;
            GstClockTime& last = impl->lastPts[target.index];
            if (impl->run[target.index] != target.run) impl->run[target.index] = target.run, last = GST_CLOCK_TIME_NONE;
            // The wall clock read beside the capture may step back a little.
            if (GST_CLOCK_TIME_IS_VALID(last) && pts <= last) pts = last + 1;
            last = pts;
            GstAppSrc* appsrc = GST_APP_SRC(target.appsrc);
            GstCaps* current = gst_app_src_get_caps(appsrc);
            if (current != impl->frames.caps()) gst_app_src_set_caps(appsrc, impl->frames.caps());
            if (current) gst_caps_unref(current);
            GstBuffer* buffer = gst_buffer_copy(bytes);
            GST_BUFFER_PTS(buffer) = pts;
            GST_BUFFER_DTS(buffer) = pts;
            // Never blocks: the appsrc keeps one buffer and drops the older.
            if (gst_app_src_push_buffer(appsrc, buffer) == GST_FLOW_OK) impl->encodings[target.index]->frames.fetch_add(1);
        }
        gst_object_unref(target.appsrc);
    }
    if (bytes) gst_buffer_unref(bytes);
}

std::unique_ptr<ofxEncodingTap> ofxCameraEncodings::open(ofxCodec codec, GstElement* appsrc, std::string& why) {
    const std::shared_ptr<ofxEncodingTap::Encoding>& encoding = impl->encodings[int(codec)];
    {
        std::lock_guard<std::mutex> hold(encoding->control);
        if (!encoding->pipeline && !encoding->start(why)) return nullptr;
        if (encoding->taps++ == 0) encoding->feed(true);
    }
    auto tap = std::make_unique<ofxEncodingTap>(encoding, appsrc);
    tap->requestKeyFrame();
    return tap;
}

bool ofxCameraEncodings::running(ofxCodec codec) const {
    ofxEncodingTap::Encoding& encoding = *impl->encodings[int(codec)];
    std::lock_guard<std::mutex> hold(encoding.control);
    return encoding.taps > 0;
}

uint64_t ofxCameraEncodings::framesEncoded(ofxCodec codec) const { return impl->encodings[int(codec)]->frames.load(); }

int ofxCameraEncodings::encodersRunning() { return encodersNow.load(); }
