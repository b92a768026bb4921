#pragma once
// The media of every mount: GStreamer's, with an SDP that says how RTP time
// follows its clock (RFC 7273). The pipelines run on the machine's wall clock
// read as NTP time (ofxWallClock.h); each stream says "a=ts-refclk:local" (that clock, as
// GStreamer writes it) and "a=mediaclk:direct=OFFSET": a frame's RTP
// timestamp is its capture time on that clock at the stream's rate, plus
// OFFSET, modulo 2^32.
//
// The offset is fixed before the media first plays (ofxRtspFixMediaClock), so
// the first client of a mount gets it as exact as any later one; computed
// from what was last sent, it was a few milliseconds off before the stream
// ran, or missing ("mediaclk:sender") for clients that came together.
//
// Not "a=ts-refclk:ntp=/traceable/": GStreamer 1.22's receivers cannot use
// that clock and then give no frame its sender's capture time at all.

#include <gst/rtsp-server/rtsp-server.h>

GType ofxRtspMediaType();

// Called as the media is configured, before its pipeline plays on `clock`:
// gives the pipeline a base time of its own (a whole millisecond of its clock, so that
// RTP time counts whole ticks of 90 kHz from it) and the payloader its first
// RTP time, and keeps both on the media for its SDP.
void ofxRtspFixMediaClock(GstRTSPMedia* media, GstClock* clock, GstElement* pipeline, GstElement* bin);

// Makes `payloader` date the first packet of every frame with the frame's
// capture time on the wall clock (its reference timestamp, caps
// ofxNtpCaps, ofxWallClock.h), in an RFC 6051 NTP-64 header extension: a receiver then
// knows every frame's capture time from the first, not only after the first
// RTCP sender report (a few seconds into the stream).
void ofxRtspStampFrames(GstElement* payloader);
