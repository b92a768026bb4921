#include "ofxRtspMounts.h"

#include <memory>
#include <string>

#include "ofxEncodingTap.h"
#include "ofxRtspMedia.h"

namespace {

// What arrives from the camera: only the newest frame waits, the older one
// is dropped, and pushing never blocks the camera's frame thread.
const char* const kRawSource =
    "appsrc name=src is-live=true format=time do-timestamp=false block=false max-buffers=1 leaky-type=downstream";
// The camera's H.264 encoding, through a tap, which bounds what waits here.
const char* const kH264Source = "appsrc name=src is-live=true format=time do-timestamp=false block=false min-latency=0";

std::string launchLine(ofxRtspMount mount) {
    // RFC 4175 orders 4:2:2 as U Y V Y: the camera's bytes reordered, nothing
    // lost. One chunk a frame: in its default ten the payloader keeps a
    // frame's last chunk until the next frame comes, a frame period late.
    if (mount == ofxRtspMount::Raw)
        return std::string("( ") + kRawSource +
               " ! videoconvert ! video/x-raw,format=UYVY ! rtpvrawpay name=pay0 pt=96 chunks-per-frame=1 )";
    return std::string("( ") + kH264Source + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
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
    GstClock* clock;  // a reference of its own
};

// Lives as long as the media: its end empties the camera's slot or closes
// its tap, so nothing is pushed into a pipeline that is gone.
struct MediaHold {
    std::shared_ptr<ofxRtspCamera> camera;
    ofxRtspMount mount;
    GstElement* appsrc;
    std::unique_ptr<ofxEncodingTap> tap;  // the H.264 mount's

    void release() {
        if (mount == ofxRtspMount::Raw) camera->slots().empty(appsrc);
        tap.reset();
    }
};

void releaseHold(gpointer data) {
    auto* hold = static_cast<MediaHold*>(data);
    hold->release();
    gst_object_unref(hold->appsrc);
    delete hold;
}

void onUnprepared(GstRTSPMedia*, gpointer data) { static_cast<MediaHold*>(data)->release(); }

void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    auto* context = static_cast<MountContext*>(data);
    GstElement* element = gst_rtsp_media_get_element(media);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(element), "src");
    if (GstElement* payloader = gst_bin_get_by_name(GST_BIN(element), "pay0")) {
        ofxRtspStampFrames(payloader);
        gst_object_unref(payloader);
    }
    if (GstObject* pipeline = gst_object_get_parent(GST_OBJECT(element))) {
        g_signal_connect(pipeline, "element-added", G_CALLBACK(onElementAdded), nullptr);
        ofxRtspFixMediaClock(media, context->clock, GST_ELEMENT(pipeline), element);
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
    if (!appsrc) return;
    auto* hold = new MediaHold{context->camera, context->mount, appsrc, nullptr};
    if (context->mount == ofxRtspMount::Raw) {
        context->camera->slots().fill(appsrc);
    } else {
        std::string why;
        hold->tap = context->camera->slots().encodings->open(ofxCodec::h264, appsrc, why);
        if (!hold->tap) GST_WARNING("no H.264 for the mount: %s", why.c_str());
    }
    g_object_set_data_full(G_OBJECT(media), "eyeshare-camera", hold, releaseHold);
    g_signal_connect(media, "unprepared", G_CALLBACK(onUnprepared), hold);
}

void releaseContext(gpointer data, GClosure*) {
    auto* context = static_cast<MountContext*>(data);
    if (context->clock) gst_object_unref(context->clock);
    delete context;
}

}  // namespace

GstRTSPMediaFactory* ofxRtspMakeFactory(const std::shared_ptr<ofxRtspCamera>& camera, ofxRtspMount mount,
                                        const ofxRtspMountOptions& options) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launchLine(mount).c_str());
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
                          new MountContext{camera, mount, options.clock ? GST_CLOCK(gst_object_ref(options.clock)) : nullptr},
                          releaseContext, GConnectFlags(0));
    return factory;
}

namespace {
const char* const cameraKey = "eyeshare-camera";
}

void ofxRtspSetCameraOf(GstRTSPMediaFactory* factory, int number) {
    g_object_set_data(G_OBJECT(factory), cameraKey, GINT_TO_POINTER(number));
}

int ofxRtspCameraOf(GstRTSPMediaFactory* factory) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(factory), cameraKey));
}
