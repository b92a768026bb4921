/*
 * Sends a camera's encoded video to a page over WebRTC. start builds a pipeline that packs what
 * the tap brings as RTP for webrtcbin; the first caps set off the offer, and the page's reply
 * comes in through answer and addCandidate. GStreamer's callbacks do not touch the peer: they post
 * to a shared Link, which queues the news on the server's context, where dispatch calls the
 * events. Counted copies let the Link outlive the peer, and its cleared peer pointer makes late
 * news harmless to drop.
 */
#include "web/webRtcPeer.h"

#define GST_USE_UNSTABLE_API  // webrtcbin's library
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <mutex>

#include "ofxEncodingTap.h"
#include "web/webSocketMessages.h"

namespace {
// The kinds of news that post carries and dispatch acts on.
enum What { capsKnown, offerMade, candidateFound, stateChanged, failed };
}

// What GStreamer's threads reach: the peer while it lives, and its context.
struct webRtcPeer::Link {
    // Guards peer against the destructor while another thread is posting.
    std::mutex lock;
    webRtcPeer* peer = nullptr;
    GMainContext* context = nullptr;
    // Set by the first caps event, so that later ones post nothing.
    std::atomic<bool> capsSeen{false};

    // Hands `what` to the peer on its context, later (never within the
    // caller, which may be the peer's own thread in the middle of a call).
    void post(int what, std::string text = "", int mline = 0);
};

namespace {
// One piece of news on its way to the context. It holds the link, so the link is still there when
// the source runs or is destroyed, even if the peer has gone.
struct Posted {
    std::shared_ptr<webRtcPeer::Link> link;
    int what;
    std::string text;
    int mline;
};

// A copy of the link for a signal handler or a promise, let go with it.
gpointer linkCopy(const std::shared_ptr<webRtcPeer::Link>& link) { return new std::shared_ptr<webRtcPeer::Link>(link); }
// The unused second parameter lets this serve as a GClosureNotify; where a one-argument
// GDestroyNotify is needed, a lambda calls it.
void linkRelease(gpointer data, GClosure* = nullptr) { delete static_cast<std::shared_ptr<webRtcPeer::Link>*>(data); }
webRtcPeer::Link& linkOf(gpointer data) { return **static_cast<std::shared_ptr<webRtcPeer::Link>*>(data); }
}  // namespace

// May be called from any thread. The lock is held while the source is attached, so the peer cannot
// disappear between the check and the use of its link and context.
void webRtcPeer::Link::post(int what, std::string text, int mline) {
    std::lock_guard<std::mutex> hold(lock);
    if (!peer) return;
    auto* posted = new Posted{nullptr, what, std::move(text), mline};
    // The peer's own shared pointer is reached through it, under the lock.
    posted->link = peer->link;
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Posted*>(data);
            // peer is read without the lock, so the peer must be destroyed on this context's
            // thread. Holding the lock here would deadlock: an event called by dispatch may
            // destroy the peer, and the destructor takes the same lock.
            if (webRtcPeer* target = p->link->peer) target->dispatch(p->what, p->text, p->mline);
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, context);
    // The context holds its own reference from the attach; this drops the creator's.
    g_source_unref(source);
}

namespace {

// RTCP sender reports map RTP time to the frame's capture time on the wall
// clock, and go out every half second.
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    // Matched by factory name, since an element's own name may carry a number. An element without
    // a factory is left alone.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const std::string name = GST_OBJECT_NAME(factory);
    if (name == "rtpbin") {
        gst_util_set_object_arg(G_OBJECT(element), "ntp-time-source", "clock-time");
        g_object_set(element, "rtcp-sync-send-time", FALSE, nullptr);
    } else if (name == "rtpsession") {
        g_object_set(element, "rtcp-min-interval", guint64(webRtcPeer::rtcpIntervalNs), nullptr);
    }
}

// What the page sends back is only there for its reports: dropped.
void onIncomingPad(GstElement* webrtc, GstPad* pad, gpointer) {
    // The signal also reports webrtcbin's sink pads, which carry our own video in.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // With async off, a sink added while the pipeline plays does not make it wait for a first
    // buffer; with sync off, buffers are dropped at once instead of at their time.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
    if (!pipeline) {
        gst_object_unref(sink);
        return;
    }
    gst_bin_add(GST_BIN(pipeline), sink);
    // A newly added element does not follow the pipeline's state by itself, and would refuse data.
    gst_element_sync_state_with_parent(sink);
    GstPad* target = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, target);
    gst_object_unref(target);
    gst_object_unref(pipeline);
}

void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    linkOf(data).post(candidateFound, candidate ? candidate : "", int(mline));
}

// Only the fact of a change is posted; dispatch reads the state itself, and so acts on the current
// one.
void onConnectionState(GObject*, GParamSpec*, gpointer data) { linkOf(data).post(stateChanged); }

// The stream's parameters are known once caps reach webrtcbin: the offer
// can say them (H.264's profile and packetization mode).
GstPadProbeReturn onSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    webRtcPeer::Link& link = linkOf(data);
    // exchange returns the earlier value, so only the first caps event posts.
    if (!link.capsSeen.exchange(true)) link.post(capsKnown);
    // Removes the probe and lets the event pass on; the probe's copy of the link is released with
    // it.
    return GST_PAD_PROBE_REMOVE;
}

// What the promise needs when it is answered: its own references to the link and webrtcbin, since
// the peer may be gone by then.
struct OfferCall {
    std::shared_ptr<webRtcPeer::Link> link;
    GstElement* webrtc;
};

void releaseOfferCall(gpointer data) {
    auto* call = static_cast<OfferCall*>(data);
    gst_object_unref(call->webrtc);
    delete call;
}

// webrtcbin's thread: the offer becomes the local description and goes to
// the page, asking it to send little back.
void onOfferCreated(GstPromise* promise, gpointer data) {
    auto* call = static_cast<OfferCall*>(data);
    GstWebRTCSessionDescription* offer = nullptr;
    // The promise is already settled when this callback runs, so the wait returns at once. Any
    // result but a reply leaves offer null and ends as a failure below.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
        if (const GstStructure* reply = gst_promise_get_reply(promise))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) return call->link->post(failed, "the offer could not be made");
    // Done before the offer is used, so that the local description and the text sent to the page
    // carry the same limit.
    for (guint i = 0; i < gst_sdp_message_medias_len(offer->sdp); ++i)
        gst_sdp_media_add_bandwidth(const_cast<GstSDPMedia*>(gst_sdp_message_get_media(offer->sdp, i)), "AS",
                                    webRtcPeer::maxReturnKbps);
    // Asked for before the offer is posted, so the page cannot answer an offer that webrtcbin has
    // not been given as its own.
    g_signal_emit_by_name(call->webrtc, "set-local-description", offer, nullptr);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    call->link->post(offerMade, text ? text : "");
    g_free(text);
    gst_webrtc_session_description_free(offer);
}

// Reports only a refusal. An accepted answer says nothing here; success shows later as a change of
// the connection state.
void onRemoteSet(GstPromise* promise, gpointer data) {
    webRtcPeer::Link& link = linkOf(data);
    const GstStructure* reply =
        gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        link.post(failed, std::string("the page's answer was refused: ") + (error ? error->message : "no reason"));
        if (error) g_error_free(error);
    }
    gst_promise_unref(promise);
}

// Host candidates of the page's address only; nothing contacted to find others.
bool restrictIce(GstElement* webrtc, const std::string& localAddress, std::string& why) {
    // Each object read through g_object_get comes with a reference, which is dropped below on the
    // paths that got one.
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) {
        why = "webrtcbin has no ICE agent";
        return false;
    }
    // The property is looked up first, so an ICE object without it is skipped rather than drawing
    // a GLib warning. For agent below, a missing property leaves the pointer null and gives a
    // clear error.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
    NiceAgent* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    g_object_unref(ice);
    if (!agent) {
        why = "webrtcbin's ICE agent is not libnice's";
        return false;
    }
    // With UPnP on, libnice would ask the router for port mappings.
    g_object_set(agent, "upnp", FALSE, nullptr);
    NiceAddress address;
    nice_address_init(&address);
    // Once an address has been added, libnice gathers on the added ones only, instead of on every
    // interface. The text must be a numeric address, since host names are not resolved here.
    const bool added = nice_address_set_from_string(&address, localAddress.c_str()) &&
                       nice_agent_add_local_address(agent, &address);
    g_object_unref(agent);
    if (!added) why = "no host candidate for " + localAddress;
    return added;
}

}  // namespace

// The link is complete before start connects any handler that could post through it.
webRtcPeer::webRtcPeer(GMainContext* context, GstClock* clock, Events events)
    : context(context), clock(clock), events(std::move(events)), link(std::make_shared<Link>()) {
    link->peer = this;
    link->context = context;
}

webRtcPeer::~webRtcPeer() {
    {
        // From here on posts are dropped, and news already queued finds no peer. The lock is let
        // go before the pipeline stops: a streaming thread waiting in post would otherwise hold up
        // the state change that waits for that thread.
        std::lock_guard<std::mutex> hold(link->lock);
        link->peer = nullptr;
    }
    // The tap was opened on the pipeline's appsrc, so it goes before the pipeline.
    tap.reset();
    // The bus callback holds this peer as a bare pointer, so its source must be gone before the
    // members are.
    if (busWatch) {
        g_source_destroy(busWatch);
        g_source_unref(busWatch);
    }
    // GStreamer requires an element to be in the NULL state before its last reference is dropped.
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    if (webrtc) gst_object_unref(webrtc);
    if (pipeline) gst_object_unref(pipeline);
}

// Meant to be called once for each peer. The order matters: handlers, address and probe are in
// place before the pipeline plays, and the tap comes last. After a false return the peer may hold
// a half-built pipeline, which the destructor releases.
bool webRtcPeer::start(const std::shared_ptr<ofxCameraEncodings>& encodings, ofxCodec codec,
                       const std::string& localAddress, std::string& why) {
    // Any codec other than h264 is sent as VP8.
    const bool h264 = codec == ofxCodec::h264;
    // The tap bounds what waits in the appsrc.
    const std::string line =
        std::string("appsrc name=src is-live=true format=time do-timestamp=false block=false min-latency=0 ! ") +
        (h264 ? "rtph264pay config-interval=-1 aggregate-mode=zero-latency" : "rtpvp8pay picture-id-mode=15-bit") +
        " mtu=1200 pt=96 ! application/x-rtp,media=video,clock-rate=90000,payload=96,encoding-name=" +
        (h264 ? "H264" : "VP8") + " ! webrtcbin name=webrtc bundle-policy=max-bundle latency=0";
    GError* error = nullptr;
    pipeline = gst_parse_launch(line.c_str(), &error);
    // gst_parse_launch can return a pipeline along with an error. Either way it counts as a
    // failure, and the destructor frees what was made.
    if (error) {
        why = std::string("the view's pipeline cannot be made: ") + error->message;
        g_error_free(error);
        return false;
    }
    // Fixes the given clock, so the pipeline does not choose one of its own.
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
    webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    // Before playing, so that the address is set when candidates are gathered.
    if (!restrictIce(webrtc, localAddress, why)) return false;
    g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), linkCopy(link), linkRelease,
                          GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), linkCopy(link),
                          linkRelease, GConnectFlags(0));
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(onIncomingPad), nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // Linking the payloader to webrtcbin in the launch line has already made the first
    // transceiver, number 0. do-nack lets the page ask for lost packets again.
    g_signal_emit_by_name(webrtc, "get-transceiver", 0, &transceiver);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "do-nack", TRUE, nullptr);
        gst_object_unref(transceiver);
    }
    // The probe goes on before any data flows, since the offer waits for the first caps and would
    // never be made if they were missed.
    if (GstPad* sink = gst_element_get_static_pad(webrtc, "sink_0")) {
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSinkEvent, linkCopy(link),
                          [](gpointer data) { linkRelease(data); });
        gst_object_unref(sink);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // A source made by hand can be attached to the server's context, so bus messages arrive on the
    // same thread as dispatch.
    busWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(busWatch, G_SOURCE_FUNC(+[](GstBus*, GstMessage* message, gpointer data) -> gboolean {
                              auto* peer = static_cast<webRtcPeer*>(data);
                              if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
                                  // webrtcbin adds its transport after the pipeline's
                                  // latency was set: without this, RTCP has no running
                                  // time for the frames it reports on.
                                  gst_bin_recalculate_latency(GST_BIN(peer->pipeline));
                              } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                                  GError* error = nullptr;
                                  gst_message_parse_error(message, &error, nullptr);
                                  // Posted rather than dispatched at once, because the ended event
                                  // may destroy the peer, and with it this very source, while the
                                  // callback still runs.
                                  peer->link->post(failed, std::string("the view failed: ") +
                                                               (error ? error->message : "no reason"));
                                  if (error) g_error_free(error);
                              }
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    g_source_attach(busWatch, context);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        why = "the view's pipeline does not play";
        return false;
    }
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    // The pipeline already plays by now, and the caps that come with the tap's data pass the probe
    // set above.
    tap = encodings->open(codec, appsrc, why);
    gst_object_unref(appsrc);
    return tap != nullptr;
}

// Accepts one answer, and only after the offer has been handed out. True means that the answer was
// well formed and passed on; webrtcbin may still refuse it, which arrives later as a failed event
// through onRemoteSet.
bool webRtcPeer::answer(const std::string& sdp, std::string& why) {
    if (!offered || answered) {
        why = offered ? "the view was answered already" : "the view has made no offer yet";
        return false;
    }
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), guint(sdp.size()), message) !=
            GST_SDP_OK ||
        gst_sdp_message_medias_len(message) != 1) {
        gst_sdp_message_free(message);
        why = "the answer is not SDP for one video stream";
        return false;
    }
    // Set only once the text has parsed, so a malformed answer does not use up the single try.
    answered = true;
    // The description takes over message, so freeing the description below frees both; the error
    // path above frees message itself.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise* promise = gst_promise_new_with_change_func(onRemoteSet, linkCopy(link), [](gpointer data) { linkRelease(data); });
    g_signal_emit_by_name(webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
    return true;
}

// A candidate that arrives before the offer, or that webUsableCandidate turns down, is dropped
// without a word and not kept for later.
void webRtcPeer::addCandidate(int mline, const std::string& candidate) {
    if (!offered || !webUsableCandidate(candidate)) return;
    g_signal_emit_by_name(webrtc, "add-ice-candidate", guint(mline), candidate.c_str());
}

// Starts the negotiation once; offering stays true, so a second call does nothing. The reply comes
// to onOfferCreated, which posts offerMade or failed.
void webRtcPeer::onCaps() {
    if (offering) return;
    offering = true;
    auto* call = new OfferCall{link, GST_ELEMENT(gst_object_ref(webrtc))};
    GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, call, releaseOfferCall);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

// The web server's thread. An event is called from a copy: it may end the peer.
void webRtcPeer::dispatch(int what, const std::string& text, int mline) {
    // Nothing may touch a member after an event has been called, which is why each case returns
    // straight from the call.
    switch (what) {
        case capsKnown: return onCaps();
        case offerMade: {
            // Set before the event, so that an answer or a candidate given from within it is
            // accepted.
            offered = true;
            const auto call = events.offer;
            return call(text);
        }
        case candidateFound: {
            const auto call = events.candidate;
            return call(mline, text);
        }
        case stateChanged: {
            GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
            g_object_get(webrtc, "connection-state", &state, nullptr);
            // Reported once, even if the state leaves connected and comes back. The disconnected
            // state is not treated as an end, since ICE can recover from it.
            if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !connectedSaid) {
                connectedSaid = true;
                const auto call = events.connected;
                return call();
            }
            if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
                return dispatch(failed, connectedSaid ? "the connection was lost" : "the connection failed", 0);
            return;
        }
        case failed: {
            // Only the first reason is told: a pipeline error followed by a closed connection
            // gives one ended event, with the error's text.
            if (endedSaid) return;
            endedSaid = true;
            const auto call = events.ended;
            return call(text);
        }
    }
}
