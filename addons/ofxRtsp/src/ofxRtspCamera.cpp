/*
 * Pushes each captured frame into every appsrc registered for the camera. fill() and empty() keep
 * the list under a mutex; publish() takes a referenced snapshot of it and pushes with the lock
 * released, so an appsrc removed meanwhile stays valid until its turn is over.
 */
#include <gst/app/gstappsrc.h>

#include <algorithm>

#include "ofxRtspSlots.h"
#include "ofxWallClock.h"

ofxRtspCamera::ofxRtspCamera(std::shared_ptr<ofxCameraEncodings> encodings)
    : state(std::make_unique<Slots>(std::move(encodings))) {}

ofxRtspCamera::~ofxRtspCamera() {
    for (GstElement* source : state->sources) gst_object_unref(source);
}

uint64_t ofxRtspCamera::framesPushed() const { return state->pushed.load(); }

void ofxRtspCamera::Slots::fill(GstElement* appsrc) {
    std::lock_guard<std::mutex> hold(lock);
    // A second fill() with the same appsrc adds nothing, so one empty() gives back the one
    // reference.
    if (std::find(sources.begin(), sources.end(), appsrc) == sources.end())
        sources.push_back(GST_ELEMENT(gst_object_ref(appsrc)));
}

void ofxRtspCamera::Slots::empty(GstElement* appsrc) {
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto it = std::find(sources.begin(), sources.end(), appsrc);
        if (it == sources.end()) return;
        sources.erase(it);
    }
    // Outside the lock, as dropping a last reference runs the element's teardown.
    gst_object_unref(appsrc);
}

void ofxRtspCamera::publish(const ofxPS3EyeFrame& frame) {
    Slots& s = *state;
    std::vector<GstElement*> targets;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (GstElement* source : s.sources) targets.push_back(GST_ELEMENT(gst_object_ref(source)));
    }
    GstBuffer* bytes = targets.empty() ? nullptr : s.frames.copy(frame);
    for (GstElement* target : targets) {
        // The frame's capture time as the pipeline's running time.
        const GstClockTime pts = bytes ? ofxCaptureRunningTime(target, frame.captureRealtimeNs) : GST_CLOCK_TIME_NONE;
        // Without a valid time, or without a copy of the frame, this target is skipped and nothing
        // is counted.
        if (GST_CLOCK_TIME_IS_VALID(pts)) {
            GstAppSrc* appsrc = GST_APP_SRC(target);
            GstCaps* current = gst_app_src_get_caps(appsrc);
            // Compared by pointer, so caps are set again only when the object changes.
            if (current != s.frames.caps()) gst_app_src_set_caps(appsrc, s.frames.caps());
            if (current) gst_caps_unref(current);
            GstBuffer* buffer = gst_buffer_copy(bytes);  // shares the memory; its own times
            GST_BUFFER_PTS(buffer) = pts;
            GST_BUFFER_DTS(buffer) = pts;
            // At 60 frames a second, 1,000,000,000 / 60 = 16,666,666 ns.
            GST_BUFFER_DURATION(buffer) = frame.frameRate > 0 ? GST_SECOND / frame.frameRate : GST_CLOCK_TIME_NONE;
            GST_BUFFER_OFFSET(buffer) = frame.sequence;
            // The capture time itself, for the payloaders' NTP-64 header extension.
            gst_buffer_add_reference_timestamp_meta(buffer, ofxNtpCaps(),
                                                    frame.captureRealtimeNs + ofxUnixToNtpNs, GST_CLOCK_TIME_NONE);
            // Never blocks: the appsrc keeps one buffer and drops the older.
            if (gst_app_src_push_buffer(appsrc, buffer) == GST_FLOW_OK) s.pushed.fetch_add(1);
        }
        gst_object_unref(target);
    }
    if (bytes) gst_buffer_unref(bytes);
}
