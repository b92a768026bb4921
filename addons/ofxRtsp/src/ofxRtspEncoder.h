#pragma once
// The H.264 encoding every camera's picture gets on its way out: the RTSP
// server's /cameraN mounts and the recorder's h264 takes use these settings,
// written here once.
//
// Needs only GStreamer's core; any thread may call these (they build text
// and set properties on an element not yet playing).

#include <gst/gst.h>

#include <string>

// The H.264 encoder to use here: a hardware one where it is present and
// opens, otherwise x264.
std::string ofxRtspChooseEncoder();

// The launch text from the camera's YUY2 to H.264 with `encoder` ("x264enc"
// or "v4l2h264enc"), ending with " ! " for what follows; the encoder element
// is named "encoder".
std::string ofxRtspEncoderLine(const std::string& encoder);

// A key frame every second and a bitrate that fits the picture, for an
// encoder element named by its factory `name`; nothing without an element.
void ofxRtspConfigureEncoder(GstElement* encoder, const std::string& name, int width, int height, int rate);
