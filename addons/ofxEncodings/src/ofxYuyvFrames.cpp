/*
 * Copies each frame row by row into a fresh buffer the caller must unreference, and rebuilds the
 * caps only when the size or rate changes.
 */
#include "ofxYuyvFrames.h"

#include <cstring>

ofxYuyvFrames::~ofxYuyvFrames() {
    if (current) gst_caps_unref(current);
}

GstBuffer* ofxYuyvFrames::copy(const ofxPS3EyeFrame& frame) {
    if (!frame.yuyv || frame.width <= 0 || frame.height <= 0) return nullptr;
    // An unchanged format keeps the same caps object, so publish can compare pointers to decide
    // whether an appsrc needs new caps.
    if (!current || width != frame.width || height != frame.height || rate != frame.frameRate) {
        if (current) gst_caps_unref(current);
        current = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT, frame.width,
                                      "height", G_TYPE_INT, frame.height, "framerate", GST_TYPE_FRACTION,
                                      frame.frameRate, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                      "interlace-mode", G_TYPE_STRING, "progressive", "colorimetry", G_TYPE_STRING,
                                      "bt601", nullptr);
        width = frame.width, height = frame.height, rate = frame.frameRate;
    }
    // Two bytes a pixel: 640 pixels make 1280-byte rows, whatever the source stride.
    const size_t row = size_t(frame.width) * 2;
    GstBuffer* bytes = gst_buffer_new_allocate(nullptr, row * size_t(frame.height), nullptr);
    GstMapInfo map;
    gst_buffer_map(bytes, &map, GST_MAP_WRITE);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(map.data + row * size_t(y), frame.yuyv + size_t(frame.yuyvStride) * size_t(y), row);
    gst_buffer_unmap(bytes, &map);
    // Checked after the copy, since the ring may be overwritten while memcpy runs; a torn buffer
    // is released here.
    if (!frame.isYuyvIntact()) {
        gst_buffer_unref(bytes);
        return nullptr;
    }
    GST_BUFFER_OFFSET(bytes) = frame.sequence;
    GST_BUFFER_DURATION(bytes) = frame.frameRate > 0 ? GST_SECOND / frame.frameRate : GST_CLOCK_TIME_NONE;
    return bytes;
}
