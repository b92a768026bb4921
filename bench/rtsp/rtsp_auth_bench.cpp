// A wrong digest guess checked by GStreamer's GstRTSPAuth (1.22) and by the
// server's own (ofxRtspAuth), for a user name that exists and for one that
// does not, every guess with a nonce the auth itself gave: the difference
// between the two names is what an answer's time tells a stranger.
#include <benchmark/benchmark.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <memory>
#include <string>

#include "ofxRtspAuth.h"
#include "ofxRtspClients.h"
#include "ofxRtspTypes.h"

namespace {

// Both auths are loaded with these same two accounts, so a benchmark's user name is known to both
// or to neither: "viewer" is listed here, "nobody" is not.
const std::vector<std::pair<std::string, std::string>> kAccounts = {{"viewer", "a long passphrase"},
                                                                     {"recorder", "another one"}};
constexpr const char* kUrl = "rtsp://127.0.0.1:8554/camera1/raw";

// Holds both auths side by side, with one connection and one client that nonceOf() and
// wrongGuess() put into every context, so a nonce is checked on the same connection it was given
// for.
struct Bench {
    Bench() {
        gst_init(nullptr, nullptr);
        context = g_main_context_new();
        server = ofxRtspMakeServer();
        clients = std::make_unique<ofxRtspClients>(server, context, ofxRtspGuards{});
        ours = ofxRtspMakeAuth(kAccounts, {}, *clients);
        library = gst_rtsp_auth_new();
        gst_rtsp_auth_set_supported_methods(library, GST_RTSP_AUTH_DIGEST);
        // One token serves both accounts. The auth takes its own reference for each digest entry,
        // so the local one is dropped after the loop.
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        for (const auto& [user, password] : kAccounts)
            gst_rtsp_auth_add_digest(library, user.c_str(), password.c_str(), token);
        gst_rtsp_token_unref(token);
        // This socket is never connected: it only backs a connection object with a fixed peer
        // address, so no network traffic enters the timings. The connection keeps its own
        // reference to it.
        GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
        gst_rtsp_connection_create_from_socket(socket, "127.0.0.2", 40000, nullptr, &connection);
        g_object_unref(socket);
        client = gst_rtsp_client_new();
    }
    ~Bench() {
        g_object_unref(client);
        g_object_unref(ours);
        g_object_unref(library);
        // Reset by hand because the member would otherwise be destroyed after this body, when the
        // server and context it was built on have already been released. The auth made from
        // *clients goes before it.
        clients.reset();
        g_object_unref(server);
        gst_rtsp_connection_free(connection);
        g_main_context_unref(context);
    }

    // A nonce the auth gives this connection, as in a 401's challenge.
    std::string nonceOf(GstRTSPAuth* auth) {
        GstRTSPMessage* response = nullptr;
        gst_rtsp_message_new(&response);
        GstRTSPContext ctx{};
        ctx.auth = auth;
        ctx.conn = connection;
        ctx.client = client;
        ctx.response = response;
        GST_RTSP_AUTH_GET_CLASS(auth)->generate_authenticate_header(auth, &ctx);
        gchar* challenge = nullptr;
        gst_rtsp_message_get_header(response, GST_RTSP_HDR_WWW_AUTHENTICATE, &challenge, 0);
        // The header's text belongs to the message, so it is copied before the message is freed.
        std::string text = challenge ? challenge : "";
        gst_rtsp_message_free(response);
        // 7 is the length of nonce=" with its quote, so for nonce="abc" the search for the closing
        // quote starts at the a and abc is returned.
        const size_t at = text.find("nonce=\"") + 7;
        return text.substr(at, text.find('"', at) - at);
    }

    GMainContext* context = nullptr;
    GstRTSPServer* server = nullptr;
    std::unique_ptr<ofxRtspClients> clients;
    GstRTSPAuth* ours = nullptr;
    GstRTSPAuth* library = nullptr;
    GstRTSPConnection* connection = nullptr;
    GstRTSPClient* client = nullptr;  // the connection's, to which a nonce is bound
};

Bench& bench() {
    // Built on the first call and shared by all the benchmarks, so GStreamer is initialised before
    // any of them touches an auth.
    static Bench b;
    return b;
}

void wrongGuess(benchmark::State& state, bool ourAuth, const char* user) {
    Bench& b = bench();
    GstRTSPAuth* auth = ourAuth ? b.ours : b.library;
    const std::string nonce = b.nonceOf(auth);
    // The null algorithm means MD5. The hash covers the same realm, user, URL and nonce as the
    // header below, so for an existing user the password alone makes the guess wrong.
    gchar* response = gst_rtsp_generate_digest_auth_response(nullptr, "DESCRIBE", "GStreamer RTSP Server", user,
                                                             "a wrong guess", kUrl, nonce.c_str());
    const std::string authorization = std::string("Digest username=\"") + user +
                                      "\", realm=\"GStreamer RTSP Server\", nonce=\"" + nonce + "\", uri=\"" + kUrl +
                                      "\", response=\"" + response + "\"";
    g_free(response);
    GstRTSPMessage* request = nullptr;
    gst_rtsp_message_new_request(&request, GST_RTSP_DESCRIBE, kUrl);
    gst_rtsp_message_add_header(request, GST_RTSP_HDR_AUTHORIZATION, authorization.c_str());
    GstRTSPContext ctx{};
    ctx.auth = auth;
    ctx.conn = b.connection;
    ctx.client = b.client;
    ctx.request = request;
    ctx.method = GST_RTSP_DESCRIBE;
    for (auto _ : state) {
        // Cleared each round so that the check below sees this call's result only. The nonce and
        // request are made once, outside the timing.
        ctx.token = nullptr;
        GST_RTSP_AUTH_GET_CLASS(auth)->authenticate(auth, &ctx);
        if (ctx.token) state.SkipWithError("a wrong guess was let in");
    }
    gst_rtsp_message_free(request);
}

}  // namespace

// The flag picks the auth: false for GStreamer's, true for the server's own. Compare the two names
// within one auth.
BENCHMARK_CAPTURE(wrongGuess, gstreamer_existing_user, false, "viewer");
BENCHMARK_CAPTURE(wrongGuess, gstreamer_unknown_user, false, "nobody");
BENCHMARK_CAPTURE(wrongGuess, eyeshare_existing_user, true, "viewer");
BENCHMARK_CAPTURE(wrongGuess, eyeshare_unknown_user, true, "nobody");

BENCHMARK_MAIN();
