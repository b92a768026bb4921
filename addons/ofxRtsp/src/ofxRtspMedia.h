#pragma once
// The media of every mount: GStreamer's, with an SDP that says how RTP time
// follows its clock (RFC 7273). The pipelines run on the machine's wall clock
// read as NTP time (ofxWallClock.h); each stream says "a=ts-refclk:local" (that clock, as
// GStreamer writes it) and "a=mediaclk:direct=OFFSET": a frame's RTP
// timestamp is its capture time on that clock at the stream's rate, plus
// OFFSET, modulo 2^32.
//
// Not "a=ts-refclk:ntp=/traceable/": GStreamer 1.22's receivers cannot use
// that clock and then give no frame its sender's capture time at all.

#include <gst/rtsp-server/rtsp-server.h>

GType ofxRtspMediaType();
