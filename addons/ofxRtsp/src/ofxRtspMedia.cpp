#include "ofxRtspMedia.h"

#include <string>

#include "ofxRtspGType.h"

namespace {

struct WallClockMedia {
    GstRTSPMedia parent;
};
struct WallClockMediaClass {
    GstRTSPMediaClass parent;
};

GstRTSPMediaClass* parentClass = nullptr;

void setAttribute(GstSDPMedia* media, const char* key, const std::string& value) {
    for (guint i = gst_sdp_media_attributes_len(media); i-- > 0;) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        if (attribute->key && std::string(attribute->key) == key) gst_sdp_media_remove_attribute(media, i);
    }
    gst_sdp_media_add_attribute(media, key, value.c_str());
}

gboolean setupSdp(GstRTSPMedia* media, GstSDPMessage* sdp, GstSDPInfo* info) {
    const guint before = gst_sdp_message_medias_len(sdp);
    if (!parentClass->setup_sdp(media, sdp, info)) return FALSE;
    const GstClockTime base = gst_rtsp_media_get_base_time(media);
    for (guint i = before; i < gst_sdp_message_medias_len(sdp); ++i) {
        GstRTSPStream* stream = gst_rtsp_media_get_stream(media, i - before);
        guint rtptime = 0, seq = 0, rate = 0;
        GstClockTime running = GST_CLOCK_TIME_NONE;
        if (!stream || !GST_CLOCK_TIME_IS_VALID(base) ||
            !gst_rtsp_stream_get_rtpinfo(stream, &rtptime, &seq, &rate, &running) || rate == 0 ||
            !GST_CLOCK_TIME_IS_VALID(running))
            continue;
        // The RTP time of the last packet sent, less its capture time on the clock.
        const guint32 offset = rtptime - guint32(gst_util_uint64_scale(base + running, rate, GST_SECOND));
        auto* sdpMedia = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
        setAttribute(sdpMedia, "mediaclk", "direct=" + std::to_string(offset));
    }
    return TRUE;
}

void classInit(gpointer klass, gpointer) {
    parentClass = GST_RTSP_MEDIA_CLASS(g_type_class_peek_parent(klass));
    GST_RTSP_MEDIA_CLASS(klass)->setup_sdp = setupSdp;
}

}  // namespace

GType ofxRtspMediaType() {
    static gsize type = 0;
    return ofxRtspTypeOnce<WallClockMedia, WallClockMediaClass>(type, GST_TYPE_RTSP_MEDIA, "EyeshareRtspMedia",
                                                               classInit);
}
