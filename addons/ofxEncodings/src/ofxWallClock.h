#pragma once
// The clock every pipeline that carries a camera's frames to a receiver runs
// on (the RTSP server's mounts, the web page's WebRTC views): the machine's
// wall clock (CLOCK_REALTIME) read from the NTP epoch. With it, a frame's
// running time is its capture time less the pipeline's base time, and RTCP
// sender reports (rtpbin's ntp-time-source=clock-time) give receivers each
// frame's capture time in NTP.
//
// Any thread.

#include <gst/gst.h>

#include <cstdint>

// Nanoseconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr GstClockTime ofxUnixToNtpNs = GstClockTime(2208988800ULL) * GST_SECOND;

// A new wall clock (a reference the caller owns).
GstClock* ofxMakeWallClock();

// The caps of reference timestamps on the NTP clock ("timestamp/x-ntp"): a
// frame's capture time carried on its buffers, which the RTSP payloaders put
// in an NTP-64 header extension. Made once; not to be unreferenced.
GstCaps* ofxNtpCaps();

// The running time at which a frame captured at `captureRealtimeNs` (ns
// since the Unix epoch) belongs in the pipeline `element` plays in, on the
// wall clock. None before that pipeline plays (no clock or base time yet) or
// for a frame captured before it started.
GstClockTime ofxCaptureRunningTime(GstElement* element, uint64_t captureRealtimeNs);
