#include "ofxRtspEncoder.h"

std::string ofxRtspChooseEncoder() {
    if (GstElement* hardware = gst_element_factory_make("v4l2h264enc", nullptr)) {
        const bool opens = gst_element_set_state(hardware, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(hardware, GST_STATE_NULL);
        gst_object_unref(hardware);
        if (opens) return "v4l2h264enc";
    }
    return "x264enc";
}

std::string ofxRtspEncoderLine(const std::string& encoder) {
    std::string line = "videoconvert ! video/x-raw,format=I420 ! ";
    if (encoder == "v4l2h264enc") return line + "v4l2h264enc name=encoder ! video/x-h264,level=(string)4 ! h264parse ! ";
    // One thread, so one slice a frame: ffmpeg's receivers (VLC, OpenCV)
    // conceal most of a frame that arrives in several slices.
    return line +
           "x264enc name=encoder tune=zerolatency speed-preset=ultrafast bframes=0 threads=1 ! "
           "video/x-h264,profile=constrained-baseline ! ";
}

// Half a bit a pixel (9.2 Mbit/s at 640 x 480 and 60 frames a second), which
// keeps even a picture that changes everywhere at once sharp at any of the
// camera's sizes, on a LAN.
void ofxRtspConfigureEncoder(GstElement* encoder, const std::string& name, int width, int height, int rate) {
    if (!encoder) return;
    const long bits = long(width) * height * rate / 2;
    if (name == "v4l2h264enc") {
        GstStructure* controls = gst_structure_new("controls", "repeat_sequence_header", G_TYPE_INT, 1,
                                                   "h264_i_frame_period", G_TYPE_INT, rate, "video_bitrate",
                                                   G_TYPE_INT, int(bits), nullptr);
        g_object_set(encoder, "extra-controls", controls, nullptr);
        gst_structure_free(controls);
    } else {
        g_object_set(encoder, "key-int-max", guint(rate), "bitrate", guint(bits / 1000), nullptr);
    }
}
