#include "ofxRtspMounts.h"

#include <string>

#include "ofxRtspMedia.h"

namespace {

// What arrives from the camera: only the newest frame waits, the older one
// is dropped, and pushing never blocks the camera's frame thread.
const char* const kSource =
    "appsrc name=src is-live=true format=time do-timestamp=false block=false max-buffers=1 leaky-type=downstream";

std::string launchLine(ofxRtspMount mount, const std::string& encoder) {
    std::string line = std::string("( ") + kSource + " ! ";
    // RFC 4175 orders 4:2:2 as U Y V Y: the camera's bytes reordered, nothing lost.
    if (mount == ofxRtspMount::Raw) return line + "videoconvert ! video/x-raw,format=UYVY ! rtpvrawpay name=pay0 pt=96 )";
    line += "videoconvert ! video/x-raw,format=I420 ! ";
    if (encoder == "v4l2h264enc")
        line += "v4l2h264enc name=encoder ! video/x-h264,level=(string)4 ! h264parse ! ";
    else
        // One thread, so one slice a frame: ffmpeg's receivers (VLC, OpenCV)
        // conceal most of a frame that arrives in several slices.
        line += "x264enc name=encoder tune=zerolatency speed-preset=ultrafast bframes=0 threads=1 ! "
                "video/x-h264,profile=constrained-baseline ! ";
    return line + "rtph264pay name=pay0 pt=96 config-interval=-1 )";
}

// A key frame every second, and a bitrate that fits the picture: half a bit
// a pixel (9.2 Mbit/s at 640 x 480 and 60 frames a second), which keeps
// even a picture that changes everywhere at once sharp at any of the
// camera's sizes, on a LAN.
void configureEncoder(GstElement* encoder, const std::string& name, int width, int height, int rate) {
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

// RTCP sender reports map RTP time to the time on the pipeline's clock (the
// wall clock) at which the frame was captured, not at which it was sent.
void onElementAdded(GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || std::string(GST_OBJECT_NAME(factory)) != "rtpbin") return;
    gst_util_set_object_arg(G_OBJECT(element), "ntp-time-source", "clock-time");
    g_object_set(element, "rtcp-sync-send-time", FALSE, nullptr);
}

struct MountContext {
    std::shared_ptr<ofxRtspCamera> camera;
    ofxRtspMount mount;
    std::string encoder;
};

// Lives as long as the media: its end empties the camera's slot, so nothing
// is pushed into a pipeline that is gone.
struct MediaHold {
    std::shared_ptr<ofxRtspCamera> camera;
    ofxRtspMount mount;
    GstElement* appsrc;
};

void releaseHold(gpointer data) {
    auto* hold = static_cast<MediaHold*>(data);
    hold->camera->slots().empty(hold->mount, hold->appsrc);
    gst_object_unref(hold->appsrc);
    delete hold;
}

void onUnprepared(GstRTSPMedia*, gpointer data) {
    auto* hold = static_cast<MediaHold*>(data);
    hold->camera->slots().empty(hold->mount, hold->appsrc);
}

void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    auto* context = static_cast<MountContext*>(data);
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(element), "src");
    if (context->mount == ofxRtspMount::H264) {
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(element), "encoder");
        const ofxRtspCamera::Slots& slots = context->camera->slots();
        configureEncoder(encoder, context->encoder, slots.knownWidth.load(), slots.knownHeight.load(),
                         slots.knownRate.load());
        if (encoder) gst_object_unref(encoder);
    }
    if (GstObject* pipeline = gst_object_get_parent(GST_OBJECT(element))) {
        g_signal_connect(pipeline, "element-added", G_CALLBACK(onElementAdded), nullptr);
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
    if (!appsrc) return;
    context->camera->slots().fill(context->mount, appsrc);
    auto* hold = new MediaHold{context->camera, context->mount, appsrc};
    g_object_set_data_full(G_OBJECT(media), "eyeshare-camera", hold, releaseHold);
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), hold);
}

void releaseContext(gpointer data, GClosure*) { delete static_cast<MountContext*>(data); }

}  // namespace

std::string ofxRtspChooseEncoder() {
    if (GstElement* hardware = gst_element_factory_make("v4l2h264enc", nullptr)) {
        const bool opens = gst_element_set_state(hardware, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
        gst_element_set_state(hardware, GST_STATE_NULL);
        gst_object_unref(hardware);
        if (opens) return "v4l2h264enc";
    }
    return "x264enc";
}

GstRTSPMediaFactory* ofxRtspMakeFactory(const std::shared_ptr<ofxRtspCamera>& camera, ofxRtspMount mount,
                                        const ofxRtspMountOptions& options) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchLine(mount, options.encoder).c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_media_factory_set_media_gtype(factory, ofxRtspMediaType());
    gst_rtsp_media_factory_set_clock(factory, options.clock);
    // The clock is the machine's own wall clock: nothing to serve on the
    // network for it (the default would open a time provider port).
    gst_rtsp_media_factory_set_publish_clock_mode(factory, GST_RTSP_PUBLISH_CLOCK_MODE_NONE);
    if (options.role)
        gst_rtsp_media_factory_add_role(factory, options.role, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                        TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_connect_data(factory, "media-configure", G_CALLBACK(onMediaConfigure),
                          new MountContext{camera, mount, options.encoder}, releaseContext, GConnectFlags(0));
    return factory;
}
