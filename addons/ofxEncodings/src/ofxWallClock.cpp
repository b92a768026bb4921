/*
 * Dates frames on one time scale: the system's real-time clock shifted to the NTP epoch, and
 * capture times shifted by the same offset, less a pipeline's base time.
 */
#include "ofxWallClock.h"

GstClock* ofxMakeWallClock() {
    GstClock* clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_REALTIME, "name",
                                             "eyeshare-wall-clock", nullptr));
    gst_object_ref_sink(clock);
    gst_clock_set_calibration(clock, 0, ofxUnixToNtpNs, 1, 1);
    return clock;
}

GstCaps* ofxNtpCaps() {
    static GstCaps* caps = gst_caps_new_empty_simple("timestamp/x-ntp");
    return caps;
}

GstClockTime ofxCaptureRunningTime(GstElement* element, uint64_t captureRealtimeNs) {
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_CLOCK_TIME_NONE;
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    const GstClockTime captured = captureRealtimeNs + ofxUnixToNtpNs;
    // The subtraction is unsigned and would wrap for a frame older than the base; one captured 20
    // ms after it yields 20000000.
    if (base == 0 || captured < base) return GST_CLOCK_TIME_NONE;
    return captured - base;
}
