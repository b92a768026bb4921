/*
 * Registers a GObject subclass of the library's auth and puts its own checks in front of the
 * parent's. A request with credentials passes the guess gate, then a comparison with the accounts,
 * then the parent's authenticate, from which the token comes. A request that ends without one is
 * answered with a challenge, either repeated from the connection table or made by the parent and
 * remembered there. The state is a C++ struct behind a pointer, created in ofxRtspMakeAuth and
 * deleted in finalize.
 */
#include "ofxRtspAuth.h"

#include <algorithm>
#include <cstring>

#include "ofxRtspClients.h"
#include "ofxRtspGType.h"

namespace {

struct AuthState {
    std::vector<std::pair<std::string, std::string>> accounts;
    ofxRtspGuessGate guesses;
    ofxRtspClients* clients = nullptr;
};

// `parent` must stay first: GObject hands out the same address as a GstRTSPAuth*, and the casts
// here rely on it. `state` is a pointer because GObject allocates the instance as zeroed memory
// and runs no C++ constructors.
struct EyeshareAuth {
    GstRTSPAuth parent;
    AuthState* state;
};
struct EyeshareAuthClass {
    GstRTSPAuthClass parent;
};

GstRTSPAuthClass* parentClass = nullptr;

AuthState& stateOf(GstRTSPAuth* auth) { return *reinterpret_cast<EyeshareAuth*>(auth)->state; }

// Whether `a` is `b`, in time that depends on their lengths only.
bool sameText(const char* a, const std::string& b) {
    const size_t n = std::strlen(a);
    // Starting from the length difference keeps a mere prefix from matching. The loop then gathers
    // differing bits without leaving early: "abc" against "abd" ends at 'c' ^ 'd' = 7, so false.
    unsigned differs = n != b.size();
    for (size_t i = 0; i < std::max(n, b.size()); ++i)
        differs |= static_cast<unsigned char>(i < n ? a[i] : 0) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    return differs == 0;
}

// The first value of a digest parameter, as the library reads them.
const char* paramOf(GstRTSPAuthParam** params, const char* name) {
    for (; params && *params; ++params)
        if (std::strcmp((*params)->name, name) == 0 && (*params)->value) return (*params)->value;
    return nullptr;
}

// Whether the credential is an account's with its right password: the
// response each account would give is computed, whichever user is named.
bool rightDigest(const AuthState& s, const GstRTSPAuthCredential& credential, const char* method) {
    const char* realm = paramOf(credential.params, "realm");
    const char* user = paramOf(credential.params, "username");
    const char* nonce = paramOf(credential.params, "nonce");
    const char* response = paramOf(credential.params, "response");
    const char* uri = paramOf(credential.params, "uri");
    // An absent parameter fails the credential before any account is looked at.
    if (!realm || !user || !nonce || !response || !uri) return false;
    unsigned right = 0;
    for (const auto& [name, password] : s.accounts) {
        // Hashes the name the request gave with this account's password, so the result is
        // meaningful only where the names agree, which the next step requires.
        gchar* expected =
            gst_rtsp_generate_digest_auth_response(nullptr, method, realm, user, password.c_str(), uri, nonce);
        // `&` instead of `&&` compares the response even when the name differs, and the loop runs
        // on after a match.
        right |= unsigned(sameText(user, name)) & unsigned(expected && sameText(response, expected));
        g_free(expected);
    }
    return right != 0;
}

gboolean authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    AuthState& s = stateOf(auth);
    GstRTSPAuthCredential** credentials =
        gst_rtsp_message_parse_auth_credentials(ctx->request, GST_RTSP_HDR_AUTHORIZATION);
    // None given: the library's answer asks for one.
    if (!credentials) return parentClass->authenticate(auth, ctx);
    const char* ip = ctx->conn ? gst_rtsp_connection_get_ip(ctx->conn) : nullptr;
    const std::string peer = ip ? ip : "";
    bool right = false;
    // With mayTry unset every try is checked. A refused try leaves `right` false and is not
    // reported to failed.
    if (!s.guesses.mayTry || s.guesses.mayTry(peer)) {
        for (GstRTSPAuthCredential** c = credentials; *c && !right; ++c)
            right = (*c)->scheme == GST_RTSP_AUTH_DIGEST && rightDigest(s, **c, gst_rtsp_method_as_text(ctx->method));
        if (!right && s.guesses.failed) s.guesses.failed(peer);
    }
    gst_rtsp_auth_credentials_free(credentials);
    // No token: answered 401 with a challenge, like a wrong password.
    if (!right) return TRUE;
    // The parent can still turn down a right response, for instance over its nonce, so the token
    // and not `right` decides whether the client counts as authenticated.
    const gboolean done = parentClass->authenticate(auth, ctx);
    if (ctx->token) s.clients->authenticated(ctx->client);
    return done;
}

// A connection asked again gets the challenge it was given (the library
// makes and keeps a nonce for every one it gives).
void generateAuthenticateHeader(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    AuthState& s = stateOf(auth);
    // Asked before the parent runs, because the parent would make another nonce.
    const std::string again = s.clients->challengeOf(ctx->client);
    if (!again.empty()) {
        gst_rtsp_message_add_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE, again.c_str());
        return;
    }
    parentClass->generate_authenticate_header(auth, ctx);
    // Points into the response, which keeps owning it, so it is not freed here; rememberChallenge
    // stores a copy.
    gchar* made = nullptr;
    if (gst_rtsp_message_get_header(ctx->response, GST_RTSP_HDR_WWW_AUTHENTICATE, &made, 0) == GST_RTSP_OK && made)
        s.clients->rememberChallenge(ctx->client, made);
}

void finalize(GObject* object) {
    // Deleted before chaining up, while the instance is still whole; the parent's finalize must
    // run to release its own fields.
    delete reinterpret_cast<EyeshareAuth*>(object)->state;
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    parentClass = GST_RTSP_AUTH_CLASS(g_type_class_peek_parent(klass));
    GST_RTSP_AUTH_CLASS(klass)->authenticate = authenticate;
    GST_RTSP_AUTH_CLASS(klass)->generate_authenticate_header = generateAuthenticateHeader;
    G_OBJECT_CLASS(klass)->finalize = finalize;
}

GType authType() {
    static gsize type = 0;
    return ofxRtspTypeOnce<EyeshareAuth, EyeshareAuthClass>(type, GST_TYPE_RTSP_AUTH, "EyeshareRtspAuth", classInit);
}

}  // namespace

GstRTSPAuth* ofxRtspMakeAuth(const std::vector<std::pair<std::string, std::string>>& accounts,
                             const ofxRtspGuessGate& guesses, ofxRtspClients& clients) {
    auto* auth = static_cast<EyeshareAuth*>(g_object_new(authType(), nullptr));
    // Must follow g_object_new directly: the overrides dereference `state` without a check. The
    // accounts and the gate are copied, `clients` is only pointed to.
    auth->state = new AuthState{accounts, guesses, &clients};
    GstRTSPAuth* base = GST_RTSP_AUTH(auth);
    gst_rtsp_auth_set_supported_methods(base, GST_RTSP_AUTH_DIGEST);
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, ofxRtspViewerRole, nullptr);
    // The library needs the accounts as well, for its own digest check. All share one token, and
    // each entry takes its own reference, so ours is dropped afterwards.
    for (const auto& [user, password] : accounts) gst_rtsp_auth_add_digest(base, user.c_str(), password.c_str(), token);
    gst_rtsp_token_unref(token);
    return base;
}
