#include "ofxRtspClients.h"
#include "ofxRtspMounts.h"

#include <cstdlib>
#include <cstring>

#include "ofLog.h"
#include "ofxRtspSocket.h"

namespace {

// How long a closed client is kept after its close. What must have run by
// then is the close a stream's send thread schedules for it: the thread
// attaches it a few instructions after its failed send, so a second holds
// it by many orders of magnitude even on a loaded machine (a pending close
// already attached is waited for besides, however long it takes).
constexpr int64_t kClosedClientHoldMs = 1000;
// The library forgets a nonce nobody used after 30 s: a challenge is given
// again to the same connection for a third of that.
constexpr int64_t kChallengeReuseSeconds = 10;
// Refusals are said at most once a minute, so a flood fills no log.
constexpr int64_t kReportSeconds = 60;

constexpr int64_t kUsPerSecond = 1000000;


const char* headerOf(GstRTSPMessage* message, const char* name) {
    gchar* value = nullptr;
    return gst_rtsp_message_get_header_by_name(message, name, &value, 0) == GST_RTSP_OK ? value : nullptr;
}

void onSessionRemoved(GstRTSPSessionPool*, GstRTSPSession* session, gpointer data) {
    static_cast<ofxRtspClients*>(data)->sessionEnded(session);
}

}  // namespace

ofxRtspClients::ofxRtspClients(GstRTSPServer* server, GMainContext* context, const ofxRtspGuards& guards)
    : server(server),
      context(context),
      pool(gst_rtsp_server_get_session_pool(server)),
      tunnel(guards.tunnel),
      peerOf(guards.peerOf) {
    g_signal_connect(pool, "session-removed", G_CALLBACK(onSessionRemoved), this);
    reportedUs = g_get_monotonic_time();
}

ofxRtspClients::~ofxRtspClients() {
    // Nothing the library does from now on may reach this table.
    g_signal_handlers_disconnect_by_data(server, this);
    g_signal_handlers_disconnect_by_data(pool, this);
    for (auto& [client, c] : open) {
        g_signal_handlers_disconnect_by_data(client, this);
        release(c);
    }
    for (Client& c : held) {
        g_signal_handlers_disconnect_by_data(c.client, this);
        release(c);
    }
    g_object_unref(pool);
}

ofxRtspClients::Client* ofxRtspClients::find(GstRTSPClient* client) {
    auto it = open.find(client);
    return it == open.end() ? nullptr : &it->second;
}

const ofxRtspClients::Client* ofxRtspClients::find(GstRTSPClient* client) const {
    auto it = open.find(client);
    return it == open.end() ? nullptr : &it->second;
}

void ofxRtspClients::connected(GstRTSPClient* client) {
    Client c;
    c.client = GST_RTSP_CLIENT(g_object_ref(client));
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(client);
    const char* ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
    c.peer = peerOf ? peerOf(ip ? ip : "") : (ip ? ip : "");
    c.connectedUs = c.sessionlessSinceUs = g_get_monotonic_time();
    std::map<std::string, int> ofPeer;
    int all = 0;
    for (const auto& [other, o] : open)
        if (!o.closing) ++all, ++ofPeer[o.peer];
    const bool overPeer = ofPeer[c.peer] >= ofxRtspServer::maxConnectionsPerPeer;
    const std::string peer = c.peer;
    Client& added = open.emplace(client, std::move(c)).first->second;
    if (overPeer || all >= ofxRtspServer::maxConnections) {
        Client* victim = evictable(overPeer ? peer : "", ofPeer);
        if (victim) {
            close(*victim);
            ++since.evicted;
        } else {
            close(added);
            ++since.refused;
        }
    }
    publishCounts();
}

ofxRtspClients::Client* ofxRtspClients::evictable(const std::string& peer, const std::map<std::string, int>& ofPeer) {
    Client* chosen = nullptr;
    int chosenPeerHolds = 0;
    for (auto& [client, c] : open) {
        if (c.closing || !c.sessions.empty() || (!peer.empty() && c.peer != peer)) continue;
        const auto held = ofPeer.find(c.peer);
        const int peerHolds = held == ofPeer.end() ? 0 : held->second;
        const bool better = !chosen || (c.authenticated != chosen->authenticated
                                             ? !c.authenticated
                                             : peerHolds != chosenPeerHolds ? peerHolds > chosenPeerHolds
                                                                            : c.connectedUs < chosen->connectedUs);
        if (better) chosen = &c, chosenPeerHolds = peerHolds;
    }
    return chosen;
}

void ofxRtspClients::close(Client& c) {
    if (c.closing) return;
    c.closing = true;
    publishCounts();
    // After the server has attached a newcomer, and outside any dispatch
    // of the library's for this client.
    GSource* later = g_idle_source_new();
    g_source_set_priority(later, G_PRIORITY_HIGH);
    g_source_set_callback(
        later, [](gpointer data) { return gst_rtsp_client_close(GST_RTSP_CLIENT(data)), gboolean(G_SOURCE_REMOVE); },
        g_object_ref(c.client), g_object_unref);
    g_source_attach(later, context);
    g_source_unref(later);
}

void ofxRtspClients::authenticated(GstRTSPClient* client) {
    if (Client* c = find(client)) c->authenticated = true;
}

// The camera whose mount the request's path names ("/camera2",
// "/camera2/raw/stream=0"), as the server's mount points match it; 0 for none.
int ofxRtspClients::cameraOfPath(const char* path) const {
    if (!path) return 0;
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gint matched = 0;  // without it, only an exact match counts
    GstRTSPMediaFactory* factory = gst_rtsp_mount_points_match(mounts, path, &matched);
    g_object_unref(mounts);
    const int camera = factory ? ofxRtspCameraOf(factory) : 0;
    if (factory) g_object_unref(factory);
    return camera;
}

GstRTSPStatusCode ofxRtspClients::preSetup(GstRTSPClient* client, GstRTSPContext* ctx) {
    Client* c = find(client);
    if (!c) return GST_RTSP_STS_OK;
    if (!ctx->session && c->sessions.size() >= size_t(ofxRtspServer::maxSessionsPerConnection))
        return GST_RTSP_STS_SERVICE_UNAVAILABLE;
    // A client counts against a camera from its first SETUP of one of the
    // camera's mounts until its connection closes.
    const int camera = ctx->uri ? cameraOfPath(ctx->uri->abspath) : 0;
    if (camera <= 0 || c->cameras.count(camera)) return GST_RTSP_STS_OK;
    if (clientsOfCamera[camera] >= ofxRtspServer::maxClientsPerCamera) return GST_RTSP_STS_SERVICE_UNAVAILABLE;
    c->cameras.insert(camera);
    ++clientsOfCamera[camera];
    return GST_RTSP_STS_OK;
}

void ofxRtspClients::setUp(GstRTSPClient* client, GstRTSPContext* ctx) {
    Client* c = find(client);
    if (!c || !ctx->trans) return;
    const GstRTSPTransport* transport = gst_rtsp_stream_transport_get_transport(ctx->trans);
    if (transport && transport->lower_transport == GST_RTSP_LOWER_TRANS_TCP) c->interleaved = true;
}

void ofxRtspClients::sessionMade(GstRTSPClient* client, GstRTSPSession* session) {
    if (Client* c = find(client))
        if (c->sessions.insert(session).second) g_object_ref(session);
}

void ofxRtspClients::sessionEnded(GstRTSPSession* session) {
    for (auto& [client, c] : open) {
        if (!c.sessions.erase(session)) continue;
        g_object_unref(session);
        if (c.sessions.empty()) c.sessionlessSinceUs = g_get_monotonic_time();
        return;
    }
    for (Client& c : held)
        if (c.sessions.erase(session)) g_object_unref(session);
}

// A closed connection's sessions hold nothing any more (the library took
// their media away at the close) but would each hold a place in the pool
// until they time out: a flood of receivers that vanish would fill it.
void ofxRtspClients::freeSessions(Client& c) {
    const std::set<GstRTSPSession*> sessions = std::move(c.sessions);
    c.sessions.clear();
    for (GstRTSPSession* session : sessions) {
        GList* media = gst_rtsp_session_filter(session, nullptr, nullptr);
        if (!media) gst_rtsp_session_pool_remove(pool, session);
        g_list_free_full(media, g_object_unref);
        g_object_unref(session);
    }
}

void ofxRtspClients::closed(GstRTSPClient* client) {
    auto it = open.find(client);
    if (it == open.end()) return;
    Client c = std::move(it->second);
    open.erase(it);
    for (int camera : c.cameras) --clientsOfCamera[camera];
    c.cameras.clear();
    freeSessions(c);
    c.closedUs = g_get_monotonic_time();
    held.push_back(std::move(c));
    publishCounts();
}

void ofxRtspClients::release(Client& c) {
    for (GstRTSPSession* session : c.sessions) g_object_unref(session);
    c.sessions.clear();
    if (c.client) g_object_unref(c.client);
    c.client = nullptr;
}

void ofxRtspClients::tunnelResponse(GstRTSPClient* client, GstRTSPMessage* request, GstRTSPMessage* response) {
    if (tunnel && tunnel(headerOf(request, "Host"), headerOf(request, "Origin"), headerOf(request, "Sec-Fetch-Site")))
        return;
    ++since.tunnels;
    response->type_data.response.code = GST_RTSP_STS_FORBIDDEN;
    g_free(response->type_data.response.reason);
    response->type_data.response.reason = g_strdup(gst_rtsp_status_as_text(GST_RTSP_STS_FORBIDDEN));
    gst_rtsp_message_remove_header(response, GST_RTSP_HDR_CONTENT_TYPE, -1);
    gst_rtsp_message_remove_header(response, GST_RTSP_HDR_X_SERVER_IP_ADDRESS, -1);
    // The GET's connection, and a POST that came first and holds it now.
    const char* cookie = headerOf(request, "x-sessioncookie");
    for (auto& [other, c] : open) {
        GstRTSPConnection* connection = gst_rtsp_client_get_connection(other);
        const char* id = connection ? gst_rtsp_connection_get_tunnelid(connection) : nullptr;
        if (other == client || (cookie && id && std::strcmp(cookie, id) == 0)) close(c);
    }
}

std::string ofxRtspClients::challengeOf(GstRTSPClient* client) const {
    const Client* c = find(client);
    if (!c || c->challenge.empty() || g_get_monotonic_time() - c->challengeUs >= kChallengeReuseSeconds * kUsPerSecond)
        return "";
    return c->challenge;
}

void ofxRtspClients::rememberChallenge(GstRTSPClient* client, const std::string& challenge) {
    if (Client* c = find(client)) c->challenge = challenge, c->challengeUs = g_get_monotonic_time();
}

void ofxRtspClients::watchStall(Client& c, int64_t now) {
    GstRTSPConnection* connection = gst_rtsp_client_get_connection(c.client);
    GSocket* socket = connection ? gst_rtsp_connection_get_write_socket(connection) : nullptr;
    ofxRtspSocketProgress progress;
    if (!socket || !ofxRtspReadSocketProgress(g_socket_get_fd(socket), progress)) return;
    const bool moved = progress.acknowledged != c.acknowledged;
    c.acknowledged = progress.acknowledged;
    if (moved || progress.waiting == 0) {
        c.stalledSinceUs = 0;
    } else if (!c.stalledSinceUs) {
        c.stalledSinceUs = now;
    } else if (now - c.stalledSinceUs >= int64_t(ofxRtspServer::stalledClientMs) * 1000) {
        close(c);
        ++since.stalled;
    }
}

void ofxRtspClients::tick() {
    const int64_t now = g_get_monotonic_time();
    for (auto& [client, c] : open) {
        if (c.closing) continue;
        if (c.sessions.empty() && now - c.sessionlessSinceUs >= ofxRtspServer::secondsWithoutSession * kUsPerSecond) {
            close(c);
            ++since.idle;
        } else if (c.interleaved) {
            watchStall(c, now);
        }
    }
    for (auto it = held.begin(); it != held.end();) {
        const bool pending = g_main_context_find_source_by_funcs_user_data(context, &g_idle_funcs, it->client);
        if (pending || now - it->closedUs < kClosedClientHoldMs * 1000) {
            ++it;
            continue;
        }
        release(*it);
        it = held.erase(it);
    }
    gst_rtsp_session_pool_cleanup(pool);
    report(now);
    publishCounts();
}

void ofxRtspClients::closeAll() {
    for (auto& [client, c] : open) close(c);
}

void ofxRtspClients::report(int64_t now) {
    if (!since.any() || now - reportedUs < kReportSeconds * kUsPerSecond) return;
    ofLogNotice() << "RTSP: in the last " << (now - reportedUs) / kUsPerSecond << " s " << since.refused << " connections past the bounds refused, "
                  << since.evicted << " closed for newer ones, " << since.idle << " closed without a session, "
                  << since.stalled << " receivers that stopped reading dropped, " << since.tunnels
                  << " HTTP tunnels refused";
    since = {};
    reportedUs = now;
}

void ofxRtspClients::publishCounts() {
    int closing = 0;
    for (const auto& [client, c] : open) closing += c.closing;
    openCount.store(int(open.size()) - closing);
    closingCount.store(closing);
    heldCount.store(int(held.size()));
}
