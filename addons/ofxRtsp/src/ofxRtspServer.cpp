#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video-event.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ofxRtspAuth.h"
#include "ofxRtspClients.h"
#include "ofxRtspEncoder.h"
#include "ofxRtspMounts.h"
#include "ofxRtspTypes.h"
#include "ofxWallClock.h"

namespace {

// Connections that come at once wait in the kernel rather than retry their
// handshake a second later (the library's default queue is 5).
constexpr int kListenBacklog = 64;
// Sessions are bounded per connection and freed with it, so the pool is
// never what refuses a client within its own bounds.
constexpr guint kMaxSessions = ofxRtspServer::maxConnections * ofxRtspServer::maxSessionsPerConnection;

}  // namespace

struct ofxRtspServer::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GstRTSPServer* server = nullptr;
    GSource* listening = nullptr;
    GSource* ticking = nullptr;
    GstClock* clock = nullptr;
    bool withAccounts = false;
    std::string encoder;
    std::atomic<bool> running{false};
    int boundPort = 0;
    // The server's thread only (but its counts).
    std::unique_ptr<ofxRtspClients> clients;

    static void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data);
    static GstRTSPStatusCode onPreSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data);
    static void onSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data);
    static void onPlay(GstRTSPClient*, GstRTSPContext* ctx, gpointer);
    static void onNewSession(GstRTSPClient* client, GstRTSPSession* session, gpointer data);
    static void onClosed(GstRTSPClient* client, gpointer data);
    static gboolean tick(gpointer data);
    static gboolean closeEverything(gpointer data);
    void release();
};

void ofxRtspServer::Impl::onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
    ofxRtspClients* clients = static_cast<ofxRtspClients*>(data);
    g_signal_connect(client, "pre-setup-request", G_CALLBACK(onPreSetup), clients);
    g_signal_connect(client, "setup-request", G_CALLBACK(onSetup), clients);
    g_signal_connect(client, "new-session", G_CALLBACK(onNewSession), clients);
    g_signal_connect(client, "play-request", G_CALLBACK(onPlay), nullptr);
    g_signal_connect(client, "closed", G_CALLBACK(onClosed), clients);
    clients->connected(client);
}

GstRTSPStatusCode ofxRtspServer::Impl::onPreSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data) {
    return static_cast<ofxRtspClients*>(data)->preSetup(client, ctx);
}

void ofxRtspServer::Impl::onSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data) {
    static_cast<ofxRtspClients*>(data)->setUp(client, ctx);
}

// A client joining a shared H.264 stream would wait for the next key frame
// (up to a second) before it shows anything: ask the encoder for one now
// (the event reaches the camera's encoding through the mount's tap).
void ofxRtspServer::Impl::onPlay(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
    if (!ctx || !ctx->media) return;
    GstElement* element = gst_rtsp_media_get_element(ctx->media);
    if (GstElement* payloader = gst_bin_get_by_name(GST_BIN(element), "pay0")) {
        // The event travels upstream from the payloader to the encoder. GST_CLOCK_TIME_NONE asks
        // for the key frame as soon as possible, and TRUE asks for the stream headers with it.
        gst_element_send_event(payloader, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(payloader);
    }
    gst_object_unref(element);
}

void ofxRtspServer::Impl::onNewSession(GstRTSPClient* client, GstRTSPSession* session, gpointer data) {
    gst_rtsp_session_set_timeout(session, sessionTimeoutSeconds);
    static_cast<ofxRtspClients*>(data)->sessionMade(client, session);
}

void ofxRtspServer::Impl::onClosed(GstRTSPClient* client, gpointer data) {
    static_cast<ofxRtspClients*>(data)->closed(client);
}

gboolean ofxRtspServer::Impl::tick(gpointer data) {
    static_cast<ofxRtspClients*>(data)->tick();
    return G_SOURCE_CONTINUE;
}

gboolean ofxRtspServer::Impl::closeEverything(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_source_destroy(impl->listening);
    g_source_destroy(impl->ticking);
    impl->clients->closeAll();
    g_main_loop_quit(impl->loop);
    return G_SOURCE_REMOVE;
}

// Everything start made, in the order it can go (clients before the server
// they point into).
void ofxRtspServer::Impl::release() {
    if (listening) g_source_unref(listening), listening = nullptr;
    if (ticking) g_source_unref(ticking), ticking = nullptr;
    clients.reset();
    if (server) g_object_unref(server), server = nullptr;
    if (clock) gst_object_unref(clock), clock = nullptr;
    if (loop) g_main_loop_unref(loop), loop = nullptr;
    if (context) g_main_context_unref(context), context = nullptr;
}

ofxRtspServer::ofxRtspServer() : impl(std::make_unique<Impl>()) {}

ofxRtspServer::~ofxRtspServer() { stop(); }

bool ofxRtspServer::start(const std::string& host, int port,
                          const std::vector<std::pair<std::string, std::string>>& accounts,
                          const ofxRtspGuards& guards, std::string& why) {
    if (impl->running) return true;
    gst_init(nullptr, nullptr);
    Impl& s = *impl;
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    s.server = ofxRtspMakeServer();
    gst_rtsp_server_set_address(s.server, host.c_str());
    gst_rtsp_server_set_service(s.server, std::to_string(port).c_str());
    gst_rtsp_server_set_backlog(s.server, kListenBacklog);
    gst_rtsp_server_set_content_length_limit(s.server, maxRequestBodyBytes);
    // Clients and media run on the server's own thread, where its counts live
    // (the default pool would hand clients to a thread of its own).
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(s.server);
    gst_rtsp_thread_pool_set_max_threads(threads, 0);
    g_object_unref(threads);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(s.server);
    gst_rtsp_session_pool_set_max_sessions(pool, kMaxSessions);
    g_object_unref(pool);

    s.withAccounts = !accounts.empty();
    s.clients = std::make_unique<ofxRtspClients>(s.server, s.context, guards);
    ofxRtspSetClients(s.server, s.clients.get());
    if (s.withAccounts) {
        GstRTSPAuth* auth = ofxRtspMakeAuth(accounts, guards.guesses, *s.clients);
        gst_rtsp_server_set_auth(s.server, auth);
        g_object_unref(auth);
    }

    GError* error = nullptr;
    s.listening = gst_rtsp_server_create_source(s.server, nullptr, &error);
    if (!s.listening) {
        why = error ? error->message : "the socket could not be made";
        if (error) g_error_free(error);
        s.release();
        return false;
    }
    s.boundPort = gst_rtsp_server_get_bound_port(s.server);
    g_signal_connect(s.server, "client-connected", G_CALLBACK(Impl::onClientConnected), s.clients.get());
    g_source_attach(s.listening, s.context);
    s.ticking = g_timeout_source_new(ofxRtspClients::kTickMs);
    g_source_set_callback(s.ticking, Impl::tick, s.clients.get(), nullptr);
    g_source_attach(s.ticking, s.context);

    s.clock = ofxMakeWallClock();
    s.encoder = ofxRtspChooseEncoder();

    s.thread = std::thread([&s] {
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.context);
    });
    s.running = true;
    return true;
}

bool ofxRtspServer::isRunning() const { return impl->running; }
int ofxRtspServer::port() const { return impl->boundPort; }
std::string ofxRtspServer::encoder() const { return impl->encoder; }

ofxRtspServer::Connections ofxRtspServer::connections() const {
    return impl->running && impl->clients ? impl->clients->connections() : Connections{};
}

std::shared_ptr<ofxRtspCamera> ofxRtspServer::addCamera(int number, std::shared_ptr<ofxCameraEncodings> encodings) {
    auto camera = std::make_shared<ofxRtspCamera>(std::move(encodings));
    if (!impl->running) return camera;
    ofxRtspMountOptions options;
    options.clock = impl->clock;
    options.role = impl->withAccounts ? ofxRtspViewerRole : nullptr;
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->server);
    const std::string path = "/camera" + std::to_string(number);
    for (ofxRtspMount mount : {ofxRtspMount::H264, ofxRtspMount::Raw}) {
        GstRTSPMediaFactory* factory = ofxRtspMakeFactory(camera, mount, options);
        // Whose mount a request names is the library's own path matching,
        // with the camera's number kept on the factory.
        ofxRtspSetCameraOf(factory, number);
        gst_rtsp_mount_points_add_factory(mounts, (mount == ofxRtspMount::Raw ? path + "/raw" : path).c_str(), factory);
    }
    g_object_unref(mounts);
    return camera;
}

void ofxRtspServer::stop() {
    Impl& s = *impl;
    if (!s.running) return;
    s.running = false;
    g_main_context_invoke(s.context, Impl::closeEverything, &s);
    s.thread.join();
    // What the closed clients left to do (their media's ends) runs here.
    for (int i = 0; i < 1000 && g_main_context_iteration(s.context, FALSE); ++i) {
    }
    s.release();
}
