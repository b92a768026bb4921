#include "ofxRtspMedia.h"

#include <gst/rtp/gstrtphdrext.h>

#include <string>

#include "ofxRtspGType.h"

namespace {

// The RTP clock of both mounts' payloads (RFC 6184, RFC 4175): a base time
// in whole milliseconds is a whole number of its ticks.
constexpr guint kVideoClockRate = 90000;
// The NTP-64 header extension's id in the stream (the one it has: RFC 8285
// one-byte ids run from 1 to 14).
constexpr guint kNtp64ExtensionId = 1;
constexpr const char* kMediaClockKey = "eyeshare-media-clock";

// What fixes RTP time on the wall clock for one media.
struct MediaClock {
    GstClockTime base;  // the pipeline's base time, on the wall clock read as NTP time
    guint32 firstRtpTime;  // the payloader's RTP time at running time 0
};

struct WallClockMedia {
    GstRTSPMedia parent;
};
struct WallClockMediaClass {
    GstRTSPMediaClass parent;
};

GstRTSPMediaClass* parentClass = nullptr;

void setAttribute(GstSDPMedia* media, const char* key, const std::string& value) {
    // Runs from the last index down, so a removal shifts only entries already visited.
    for (guint i = gst_sdp_media_attributes_len(media); i-- > 0;) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        if (attribute->key && std::string(attribute->key) == key) gst_sdp_media_remove_attribute(media, i);
    }
    gst_sdp_media_add_attribute(media, key, value.c_str());
}

// A frame's RTP time is firstRtpTime plus its running time (capture time less
// base) in ticks, so the offset from the capture time in ticks is firstRtpTime
// less the base in ticks, modulo 2^32: known before any packet is sent.
gboolean setupSdp(GstRTSPMedia* media, GstSDPMessage* sdp, GstSDPInfo* info) {
    const guint before = gst_sdp_message_medias_len(sdp);
    if (!parentClass->setup_sdp(media, sdp, info)) return FALSE;
    const auto* clock = static_cast<const MediaClock*>(g_object_get_data(G_OBJECT(media), kMediaClockKey));
    if (!clock) return TRUE;
    const guint32 offset =
        clock->firstRtpTime - guint32(gst_util_uint64_scale(clock->base, kVideoClockRate, GST_SECOND));
    for (guint i = before; i < gst_sdp_message_medias_len(sdp); ++i) {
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

void ofxRtspFixMediaClock(GstRTSPMedia* media, GstClock* clock, GstElement* pipeline, GstElement* bin) {
    const GstClockTime now = clock ? gst_clock_get_time(clock) : GST_CLOCK_TIME_NONE;
    if (!GST_CLOCK_TIME_IS_VALID(now)) return;
    auto* fixed = new MediaClock{now / GST_MSECOND * GST_MSECOND, g_random_int()};
    // No new base time when the pipeline plays (again): RTP time stays as
    // the SDP says for the media's whole life.
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, fixed->base);
    if (GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "pay0")) {
        g_object_set(payloader, "timestamp-offset", guint(fixed->firstRtpTime), nullptr);
        gst_object_unref(payloader);
    }
    g_object_set_data_full(G_OBJECT(media), kMediaClockKey, fixed,
                           [](gpointer data) { delete static_cast<MediaClock*>(data); });
}

void ofxRtspStampFrames(GstElement* payloader) {
    GstElement* made = gst_element_factory_make("rtphdrextntp64", nullptr);
    if (!made) return;  // an older gst-plugins-good: sender reports alone date the frames
    GstRTPHeaderExtension* extension = GST_RTP_HEADER_EXTENSION(gst_object_ref_sink(made));
    gst_rtp_header_extension_set_id(extension, kNtp64ExtensionId);
    g_object_set(extension, "every-packet", TRUE, nullptr);
    g_signal_emit_by_name(payloader, "add-extension", extension);
    gst_object_unref(extension);
}
