/*
 * Subclasses GStreamer's RTSP server and client so that an HTTP tunnel's response passes through
 * ofxRtspClients. The server holds a plain pointer to that table; createClient copies it into each
 * client it makes, and tunnelHttpResponse reads it from there. The table must therefore be set
 * before the first client is made and outlive its use by the clients.
 */
#include "ofxRtspTypes.h"

#include "ofxRtspClients.h"
#include "ofxRtspGType.h"

namespace {

struct EyeshareServer {
    // The parent must stay the first member: the casts between the library's pointers and these
    // structs rely on it.
    GstRTSPServer parent;
    ofxRtspClients* clients;
};
struct EyeshareServerClass {
    GstRTSPServerClass parent;
};

struct EyeshareClient {
    GstRTSPClient parent;
    ofxRtspClients* clients;
};
struct EyeshareClientClass {
    GstRTSPClientClass parent;
};

void tunnelHttpResponse(GstRTSPClient* client, GstRTSPMessage* request, GstRTSPMessage* response) {
    if (ofxRtspClients* clients = reinterpret_cast<EyeshareClient*>(client)->clients)
        clients->tunnelResponse(client, request, response);
}

GType clientType() {
    static gsize type = 0;
    return ofxRtspTypeOnce<EyeshareClient, EyeshareClientClass>(
        type, GST_TYPE_RTSP_CLIENT, "EyeshareRtspClient",
        [](gpointer klass, gpointer) { GST_RTSP_CLIENT_CLASS(klass)->tunnel_http_response = tunnelHttpResponse; });
}

// What GStreamer's own server gives each client it makes.
GstRTSPClient* createClient(GstRTSPServer* server) {
    auto* made = static_cast<EyeshareClient*>(g_object_new(clientType(), nullptr));
    // Copied once, so a later ofxRtspSetClients does not reach clients already made.
    made->clients = reinterpret_cast<EyeshareServer*>(server)->clients;
    GstRTSPClient* client = GST_RTSP_CLIENT(made);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
    gst_rtsp_client_set_session_pool(client, pool);
    // The getter gave a reference and the client takes its own, so this one is dropped, as for the
    // objects below.
    g_object_unref(pool);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_client_set_mount_points(client, mounts);
    g_object_unref(mounts);
    gst_rtsp_client_set_content_length_limit(client, gst_rtsp_server_get_content_length_limit(server));
    if (GstRTSPAuth* auth = gst_rtsp_server_get_auth(server)) {
        gst_rtsp_client_set_auth(client, auth);
        g_object_unref(auth);
    }
    GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
    gst_rtsp_client_set_thread_pool(client, threads);
    g_object_unref(threads);
    return client;
}

GType serverType() {
    static gsize type = 0;
    // createClient replaces the library's function without calling it, so a setting it leaves out
    // never reaches the client.
    return ofxRtspTypeOnce<EyeshareServer, EyeshareServerClass>(
        type, GST_TYPE_RTSP_SERVER, "EyeshareRtspServer",
        [](gpointer klass, gpointer) { GST_RTSP_SERVER_CLASS(klass)->create_client = createClient; });
}

}  // namespace

GstRTSPServer* ofxRtspMakeServer() { return GST_RTSP_SERVER(g_object_new(serverType(), nullptr)); }

void ofxRtspSetClients(GstRTSPServer* server, ofxRtspClients* clients) {
    reinterpret_cast<EyeshareServer*>(server)->clients = clients;
}
