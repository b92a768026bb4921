#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstring>

#include "ofxRtspMedia.h"
#include "ofxRtspSlots.h"

ofxRtspCamera::ofxRtspCamera() : state(std::make_unique<Slots>()) {}

ofxRtspCamera::~ofxRtspCamera() {
    for (auto& mount : state->sources)
        for (GstElement* source : mount) gst_object_unref(source);
    if (state->caps) gst_caps_unref(state->caps);
}

uint64_t ofxRtspCamera::framesPushed() const { return state->pushed.load(); }

void ofxRtspCamera::Slots::fill(ofxRtspMount mount, GstElement* appsrc) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<GstElement*>& of = sources[int(mount)];
    if (std::find(of.begin(), of.end(), appsrc) == of.end()) of.push_back(GST_ELEMENT(gst_object_ref(appsrc)));
}

void ofxRtspCamera::Slots::empty(ofxRtspMount mount, GstElement* appsrc) {
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<GstElement*>& of = sources[int(mount)];
        const auto it = std::find(of.begin(), of.end(), appsrc);
        if (it == of.end()) return;
        of.erase(it);
    }
    gst_object_unref(appsrc);
}

namespace {

GstCaps* yuyvCaps(const ofxPS3EyeFrame& frame) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT, frame.width,
                               "height", G_TYPE_INT, frame.height, "framerate", GST_TYPE_FRACTION, frame.frameRate, 1,
                               "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING,
                               "progressive", "colorimetry", G_TYPE_STRING, "bt601", nullptr);
}

// The frame's capture time as the pipeline's running time: its clock is the
// wall clock read as NTP time, so running time is the capture time on that
// clock less the base time. None
// before the pipeline plays (no clock, no base time yet) or for a frame
// captured before it started.
GstClockTime runningTimeOf(GstElement* appsrc, uint64_t captureWallClockNs) {
    GstClock* clock = gst_element_get_clock(appsrc);
    if (!clock) return GST_CLOCK_TIME_NONE;
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(appsrc);
    const GstClockTime captured = captureWallClockNs + ofxRtspUnixToNtpNs;
    if (base == 0 || captured < base) return GST_CLOCK_TIME_NONE;
    return captured - base;
}

}  // namespace

void ofxRtspCamera::publish(const ofxPS3EyeFrame& frame) {
    Slots& s = *state;
    if (frame.width > 0 && frame.height > 0 && frame.frameRate > 0) {
        s.knownWidth.store(frame.width), s.knownHeight.store(frame.height), s.knownRate.store(frame.frameRate);
    }
    std::vector<GstElement*> targets;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (const auto& mount : s.sources)
            for (GstElement* source : mount) targets.push_back(GST_ELEMENT(gst_object_ref(source)));
    }
    if (targets.empty() || !frame.yuyv || frame.width <= 0 || frame.height <= 0) {
        for (GstElement* target : targets) gst_object_unref(target);
        return;
    }

    if (!s.caps || s.capsWidth != frame.width || s.capsHeight != frame.height || s.capsRate != frame.frameRate) {
        if (s.caps) gst_caps_unref(s.caps);
        s.caps = yuyvCaps(frame);
        s.capsWidth = frame.width, s.capsHeight = frame.height, s.capsRate = frame.frameRate;
    }

    // One copy of the bytes (the driver reuses its ring), shared by both pipelines.
    const size_t row = size_t(frame.width) * 2;
    GstBuffer* bytes = gst_buffer_new_allocate(nullptr, row * size_t(frame.height), nullptr);
    GstMapInfo map;
    gst_buffer_map(bytes, &map, GST_MAP_WRITE);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(map.data + row * size_t(y), frame.yuyv + size_t(frame.yuyvStride) * size_t(y), row);
    gst_buffer_unmap(bytes, &map);
    if (!frame.isYuyvIntact()) {
        for (GstElement* target : targets) gst_object_unref(target);
        gst_buffer_unref(bytes);
        return;
    }

    for (GstElement* target : targets) {
        const GstClockTime pts = runningTimeOf(target, frame.captureRealtimeNs);
        if (GST_CLOCK_TIME_IS_VALID(pts)) {
            GstAppSrc* appsrc = GST_APP_SRC(target);
            GstCaps* current = gst_app_src_get_caps(appsrc);
            if (current != s.caps) gst_app_src_set_caps(appsrc, s.caps);
            if (current) gst_caps_unref(current);
            GstBuffer* buffer = gst_buffer_copy(bytes);  // shares the memory; its own times
            GST_BUFFER_PTS(buffer) = pts;
            GST_BUFFER_DTS(buffer) = pts;
            GST_BUFFER_DURATION(buffer) = frame.frameRate > 0 ? GST_SECOND / frame.frameRate : GST_CLOCK_TIME_NONE;
            GST_BUFFER_OFFSET(buffer) = frame.sequence;
            // The capture time itself, for the payloaders' NTP-64 header extension.
            gst_buffer_add_reference_timestamp_meta(buffer, ofxRtspNtpCaps(),
                                                    frame.captureRealtimeNs + ofxRtspUnixToNtpNs, GST_CLOCK_TIME_NONE);
            // Never blocks: the appsrc keeps one buffer and drops the older.
            if (gst_app_src_push_buffer(appsrc, buffer) == GST_FLOW_OK) s.pushed.fetch_add(1);
        }
        gst_object_unref(target);
    }
    gst_buffer_unref(bytes);
}
