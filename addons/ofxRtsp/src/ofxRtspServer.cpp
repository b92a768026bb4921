/*
 * Runs an RTSP server on a thread and main context of its own, with two mounts for each camera.
 * The start method builds the server, binds the socket and only then launches the thread;
 * addCamera needs a running server to mount anything. Client callbacks run on that thread and keep
 * the connection and viewer counts, which is why those have no lock. The stop method closes
 * everything through the same context, joins the thread and then releases what start made.
 */
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video-event.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "ofxRtspMedia.h"
#include "ofxRtspMounts.h"

namespace {

constexpr const char* kViewerRole = "viewer";
// Every client's connection is a file descriptor: a bound on them all keeps a
// flood of idle connections from starving the program.
constexpr int kMaxConnections = ofxRtspServer::maxConnections;
// Expired sessions go only when the pool is cleaned, so one can outlive its timeout by about this
// long.
constexpr guint kSessionCleanupSeconds = 2;

// The camera number of a request's path ("/camera2", "/camera2/raw/stream=0"), or 0.
int cameraOfPath(const char* path) {
    // Compares the prefix without its terminating NUL, 7 characters. Reading the number stops at
    // the first non-digit, so a path without digits after the prefix gives 0, which onPreSetup
    // does not count.
    static const char prefix[] = "/camera";
    if (!path || std::string(path).compare(0, sizeof prefix - 1, prefix) != 0) return 0;
    return std::atoi(path + sizeof prefix - 1);
}

}  // namespace

// Signal handlers and sources keep a raw pointer to this object, so the thread must be joined
// before it is destroyed; the server's destructor sees to that by calling stop.
struct ofxRtspServer::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GstRTSPServer* server = nullptr;
    GSource* listening = nullptr;
    GSource* cleanup = nullptr;
    GstClock* clock = nullptr;
    bool withAccounts = false;
    std::string encoder;
    std::atomic<bool> running{false};
    int boundPort = 0;

    // The server's thread only: the cameras each client has set up, and the
    // clients of each camera.
    std::map<GstRTSPClient*, std::set<int>> watching;
    // Follows the sets in watching: a camera's number here equals how many of those sets contain
    // it, so the two must change together.
    std::map<int, int> clientsOfCamera;
    int connections = 0;

    static void onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data);
    static GstRTSPStatusCode onPreSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data);
    static void onPlay(GstRTSPClient*, GstRTSPContext* ctx, gpointer);
    static void onNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer);
    static void onClosed(GstRTSPClient* client, gpointer data);
    static gboolean cleanupSessions(gpointer data);
    static gboolean closeEverything(gpointer data);
};

void ofxRtspServer::Impl::onClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Counted before the limit is tested, so a client about to be turned away is counted too; its
    // closed signal takes it off again.
    ++impl->connections;
    g_signal_connect(client, "pre-setup-request", G_CALLBACK(onPreSetup), impl);
    g_signal_connect(client, "new-session", G_CALLBACK(onNewSession), impl);
    g_signal_connect(client, "play-request", G_CALLBACK(onPlay), impl);
    g_signal_connect(client, "closed", G_CALLBACK(onClosed), impl);
    // Closed once the server has taken it in (it is not attached yet), and
    // before it is heard.
    if (impl->connections > kMaxConnections) {
        // The source holds a reference to the client, given back by g_object_unref when the source
        // goes, so the pointer is still valid when the callback runs.
        GSource* later = g_idle_source_new();
        g_source_set_priority(later, G_PRIORITY_HIGH);
        g_source_set_callback(
            later, [](gpointer data) { return gst_rtsp_client_close(GST_RTSP_CLIENT(data)), gboolean(G_SOURCE_REMOVE); },
            g_object_ref(client), g_object_unref);
        g_source_attach(later, impl->context);
        g_source_unref(later);
    }
}

// A client counts against a camera from its first SETUP of one of the
// camera's mounts until its connection closes.
GstRTSPStatusCode ofxRtspServer::Impl::onPreSetup(GstRTSPClient* client, GstRTSPContext* ctx, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const int camera = ctx && ctx->uri ? cameraOfPath(ctx->uri->abspath) : 0;
    if (camera <= 0) return GST_RTSP_STS_OK;
    std::set<int>& cameras = impl->watching[client];
    // A client that sets up both /camera2 and /camera2/raw, or several streams of one mount, takes
    // a single place. This test comes before the limit, so a client already counted is not refused
    // when the camera is full.
    if (cameras.count(camera)) return GST_RTSP_STS_OK;
    if (impl->clientsOfCamera[camera] >= maxClientsPerCamera) return GST_RTSP_STS_SERVICE_UNAVAILABLE;
    cameras.insert(camera);
    ++impl->clientsOfCamera[camera];
    return GST_RTSP_STS_OK;
}

// A client joining a shared H.264 stream would wait for the next key frame
// (up to a second) before it shows anything: ask the encoder for one now.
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

void ofxRtspServer::Impl::onNewSession(GstRTSPClient*, GstRTSPSession* session, gpointer) {
    gst_rtsp_session_set_timeout(session, sessionTimeoutSeconds);
}

void ofxRtspServer::Impl::onClosed(GstRTSPClient* client, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    --impl->connections;
    // A client that never set up a camera has no entry. Erasing the entry also matters because the
    // key is a bare pointer: a later client at the same address must start with an empty set.
    auto it = impl->watching.find(client);
    if (it == impl->watching.end()) return;
    for (int camera : it->second) --impl->clientsOfCamera[camera];
    impl->watching.erase(it);
}

gboolean ofxRtspServer::Impl::cleanupSessions(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(impl->server);
    gst_rtsp_session_pool_cleanup(pool);
    g_object_unref(pool);
    // Keeps the timer going; G_SOURCE_REMOVE would end the cleanup after one round.
    return G_SOURCE_CONTINUE;
}

static GstRTSPFilterResult removeClient(GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }

// New connections are cut off first, so no client can arrive while the existing ones are being
// removed. Quitting the loop comes last and lets the thread end.
gboolean ofxRtspServer::Impl::closeEverything(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_source_destroy(impl->listening);
    g_source_destroy(impl->cleanup);
    gst_rtsp_server_client_filter(impl->server, removeClient, nullptr);
    g_main_loop_quit(impl->loop);
    return G_SOURCE_REMOVE;
}

ofxRtspServer::ofxRtspServer() : impl(std::make_unique<Impl>()) {}

ofxRtspServer::~ofxRtspServer() { stop(); }

bool ofxRtspServer::start(const std::string& host, int port,
                          const std::vector<std::pair<std::string, std::string>>& accounts, std::string& why) {
    // A second call while running succeeds and leaves the server as it is: the new host, port and
    // accounts are ignored.
    if (impl->running) return true;
    gst_init(nullptr, nullptr);
    Impl& s = *impl;
    // A private context keeps the server's work off the program's default main loop.
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    s.server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(s.server, host.c_str());
    gst_rtsp_server_set_service(s.server, std::to_string(port).c_str());
    // Connections that come at once wait in the kernel rather than retry
    // their handshake a second later (the library's default queue is 5).
    gst_rtsp_server_set_backlog(s.server, 64);
    // Clients and media run on the server's own thread, where its counts live
    // (the default pool would hand clients to a thread of its own).
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(s.server);
    gst_rtsp_thread_pool_set_max_threads(threads, 0);
    g_object_unref(threads);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(s.server);
    gst_rtsp_session_pool_set_max_sessions(pool, kMaxConnections);
    g_object_unref(pool);

    if (!accounts.empty()) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        // One token, and so one role, serves all the accounts. The same role is put on the
        // factories by addCamera; if the two differed, logged-in viewers would be refused.
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr);
        for (const auto& account : accounts)
            gst_rtsp_auth_add_digest(auth, account.first.c_str(), account.second.c_str(), token);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(s.server, auth);
        g_object_unref(auth);
        s.withAccounts = true;
    }

    GError* error = nullptr;
    // This binds and listens, so an address in use or not allowed shows up here, before any thread
    // exists.
    s.listening = gst_rtsp_server_create_source(s.server, nullptr, &error);
    if (!s.listening) {
        why = error ? error->message : "the socket could not be made";
        if (error) g_error_free(error);
        // Everything made so far is released and nulled, which leaves the object ready for another
        // start.
        g_object_unref(s.server), s.server = nullptr;
        g_main_loop_unref(s.loop), s.loop = nullptr;
        g_main_context_unref(s.context), s.context = nullptr;
        return false;
    }
    // Read back from the socket, because a requested port of 0 lets the system choose one.
    s.boundPort = gst_rtsp_server_get_bound_port(s.server);
    // Connected before the thread runs the loop, so the first client is counted as well.
    g_signal_connect(s.server, "client-connected", G_CALLBACK(Impl::onClientConnected), &s);
    g_source_attach(s.listening, s.context);
    s.cleanup = g_timeout_source_new_seconds(kSessionCleanupSeconds);
    g_source_set_callback(s.cleanup, Impl::cleanupSessions, &s, nullptr);
    g_source_attach(s.cleanup, s.context);

    s.clock = ofxRtspMakeWallClock();
    s.encoder = ofxRtspChooseEncoder();

    s.thread = std::thread([&s] {
        // Sources that GStreamer attaches to the thread's default context then land in this one
        // and are served by the same loop.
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

std::shared_ptr<ofxRtspCamera> ofxRtspServer::addCamera(int number) {
    auto camera = std::make_shared<ofxRtspCamera>();
    // Without a running server the camera is still usable but has no mounts, and a later start
    // does not add them.
    if (!impl->running) return camera;
    ofxRtspMountOptions options;
    options.clock = impl->clock;
    options.encoder = impl->encoder;
    options.role = impl->withAccounts ? kViewerRole : nullptr;
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->server);
    const std::string path = "/camera" + std::to_string(number);
    // The mount points take over the factory's reference, so there is nothing to release here.
    // Camera 2 gets /camera2 for H.264 and /camera2/raw for the unencoded picture.
    gst_rtsp_mount_points_add_factory(mounts, path.c_str(), ofxRtspMakeFactory(camera, ofxRtspMount::H264, options));
    gst_rtsp_mount_points_add_factory(mounts, (path + "/raw").c_str(),
                                      ofxRtspMakeFactory(camera, ofxRtspMount::Raw, options));
    g_object_unref(mounts);
    return camera;
}

void ofxRtspServer::stop() {
    Impl& s = *impl;
    // Makes a repeated stop harmless, including the one from the destructor, and covers a server
    // that never started.
    if (!s.running) return;
    s.running = false;
    g_main_context_invoke(s.context, Impl::closeEverything, &s);
    s.thread.join();
    // What the closed clients left to do (their media's ends) runs here.
    for (int i = 0; i < 1000 && g_main_context_iteration(s.context, FALSE); ++i) {
    }
    // The sources were already destroyed in closeEverything, which detached them from the context;
    // this gives back the references start kept. The context goes last, after everything that was
    // attached to it.
    g_source_unref(s.listening), s.listening = nullptr;
    g_source_unref(s.cleanup), s.cleanup = nullptr;
    g_object_unref(s.server), s.server = nullptr;
    gst_object_unref(s.clock), s.clock = nullptr;
    g_main_loop_unref(s.loop), s.loop = nullptr;
    g_main_context_unref(s.context), s.context = nullptr;
}
