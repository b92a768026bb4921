/*
 * Runs the HTTP and WebSocket server on a thread of its own, with its own GMainContext. Each
 * request passes early, which refuses on the headers alone, and then handle, which answers at once
 * or pauses the message until a change is carried out or a frame arrives. Other threads leave
 * their results under a mutex or with the encoder, set a pending flag and post one wake into the
 * context, so the cameras, sockets, views and paused messages are touched by the server's thread
 * only. Shutting down runs on that thread too, after its loop has quit.
 */
#include "webServer.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "CameraNumber.h"
#include "PasswordGuesses.h"
#include "camControls.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "web/webAccess.h"
#include "web/webConnections.h"
#include "web/webControlsBody.h"
#include "web/webRecordBody.h"
#include "web/webImages.h"
#include "web/webMjpegStreams.h"
#include "web/webPreviewEncoder.h"
#include "web/webRtcPeers.h"
#include "web/webSockets.h"
#include "web/webStateJson.h"

namespace {
// A controls body is a few dozen bytes; a login form a few hundred.
const goffset maxBodyBytes = 16 * 1024;
// Snapshots waiting for a frame, who watches which preview and the sockets
// that stopped reading are looked at this often: as often as pictures come.
const guint tickMs = webPreviewEncoder::intervalMs;
// Logging in once more than this drops the oldest session, whose browser must then log in again.
const size_t maxSessions = 256;
const char* sessionCookie = "eyeshare_session";

// The page's files: requests name one of these or nothing is served.
struct PageFile {
    // The path is what a request must equal; the file is looked up in options.pageFolder and sent
    // with this type.
    const char* path;
    const char* file;
    const char* type;
};
const PageFile pageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript; charset=utf-8"},
    {"/liveView.js", "liveView.js", "text/javascript; charset=utf-8"},
    {"/login", "login.html", "text/html; charset=utf-8"},
};

// A snapshot waits for a frame newer than its asking, at most a second.
struct PendingSnapshot {
    // No reference is taken here; the "finished" handler connected in snapshot removes the entry
    // when the message is done with.
    SoupServerMessage* message;
    int number;
    uint64_t askedNs;
};
const uint64_t snapshotWaitNs = 1000000000u;

// The text is copied into the response, as it must be: body is a local that is gone before libsoup
// writes it out.
void answer(SoupServerMessage* message, guint status, const std::string& text) {
    soup_server_message_set_status(message, status, nullptr);
    const std::string body = text + "\n";
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
}

void answerJson(SoupServerMessage* message, guint status, const std::string& json) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, json.data(), json.size());
}

// Null when the request has no such header; callers use that to tell an absent header from an
// empty one.
const char* header(SoupServerMessage* message, const char* name) {
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
}

// ok tells whether the file could be opened, so an empty file gives "" with ok true and a missing
// one gives "" with ok false.
std::string readFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

struct webServer::Context {
    Options options;
    std::vector<std::string> acceptedHosts;
    GMainContext* main = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::unique_ptr<webConnections> connections;
    // Wrong passwords per peer, shared with RTSP when the program gives it.
    std::shared_ptr<PasswordGuesses> guesses;

    // This state itself, for what outlives a call (a change's answer).
    std::weak_ptr<Context> self;

    // Left by the main thread, taken by the server's.
    std::mutex stateMutex;
    // Only the newest state is kept: one that the server's thread has not taken yet is overwritten
    // by the next.
    std::vector<Camera> newestCameras;
    Take newestTake;
    std::atomic<bool> wakePending{false};

    // Changes the main loop has carried out, and why not when refused.
    std::mutex finishedMutex;
    // Unlike the state these are queued, since each ticket has its own request waiting for an
    // answer.
    std::vector<std::pair<uint64_t, std::string>> finished;
    std::atomic<bool> finishPending{false};

    // The server thread's own.
    uint64_t nextTicket = 1;
    std::vector<Camera> cameras;
    Take take;
    std::string stateJson;
    // The key is the ticket given out by queue. An entry leaves when its change is answered or its
    // message finishes, whichever comes first.
    std::map<uint64_t, SoupServerMessage*> waiting;  // paused until their change is done
    webEventSockets sockets;
    std::unique_ptr<webRtcPeers> views;  // the pages' live views, signalled over `sockets`
    webMjpegStreams mjpeg;
    // Null until listening has succeeded and again after closeAll, so its users test it.
    std::unique_ptr<webPreviewEncoder> encoder;
    std::atomic<bool> picturesPending{false};
    std::vector<PendingSnapshot> snapshots;
    // Oldest first. Kept in memory only, so a restart of the server ends every login.
    std::deque<std::string> sessions;
    std::promise<void> ended;  // set as the thread's last act

    // The loop was made on the context, so it is released first.
    ~Context() {
        if (loop) g_main_loop_unref(loop);
        if (main) g_main_context_unref(main);
    }

    // The pointer leads into cameras, which broadcastState replaces: use it within the same call
    // and never store it.
    const Camera* camera(int number) const {
        for (const Camera& c : cameras)
            if (c.number == number) return &c;
        return nullptr;
    }

    void broadcastState();
    bool authorised(SoupServerMessage* message);
    // A password from the request's peer is checked only while PasswordGuesses
    // lets that peer try; a wrong one counts against the peer.
    bool passwordAccepted(SoupServerMessage* message, const std::string& user, const std::string& password);
    void early(SoupServerMessage* message, const std::string& path);
    void handle(SoupServerMessage* message, const std::string& path);
    void login(SoupServerMessage* message);
    void queue(SoupServerMessage* message, appCommandBatch commands);
    // Any thread: the change `ticket` was carried out (refused: why not).
    void finish(uint64_t ticket, const std::string& refused);
    void changeControls(SoupServerMessage* message, int number);
    void record(SoupServerMessage* message);
    void snapshot(SoupServerMessage* message, int number);
    void tick();
    void picturesReady();
    void deliverPictures();
    void answerSnapshots();
    void answerFinished();
    void closeAll();
};

void webServer::Context::broadcastState() {
    // Cleared before the copy: a state left after it wakes this again, so
    // none is lost between the copy and the send.
    wakePending = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        cameras = newestCameras;
        take = newestTake;
    }
    std::string json = webStateJson(cameras, take);
    // An unchanged text is sent to nobody. The camera list itself was replaced above all the same,
    // so new frame slots behind the same description are used from now on.
    if (json == stateJson) return;
    stateJson = std::move(json);
    sockets.setState(stateJson);
    // Streams of cameras that went away end.
    std::set<int> present;
    // Both the MJPEG streams and the WebRTC views are ended by the same set of numbers, so a
    // camera missing from the new state loses its viewers of both kinds.
    for (const Camera& c : cameras) present.insert(c.number);
    mjpeg.endAllBut(present);
    if (views) views->camerasNow(present);
}

// Shared by the login form and HTTP Basic, so wrong passwords given either way count against the
// same peer.
bool webServer::Context::passwordAccepted(SoupServerMessage* message, const std::string& user,
                                          const std::string& password) {
    const char* remote = soup_server_message_get_remote_host(message);
    // Requests whose remote host is unknown share the empty name, and so one count of wrong
    // passwords.
    const std::string peer = remote ? remote : "";
    // Asked before the password is looked at: a peer that may not try now is refused even with the
    // right one, and that refusal is not counted as another failure.
    if (!guesses->mayTry(peer)) return false;
    if (options.credentials.accepts(user, password)) return true;
    guesses->failed(peer);
    return false;
}

bool webServer::Context::authorised(SoupServerMessage* message) {
    // With no credentials configured every request is let in, and neither cookies nor passwords
    // are looked at.
    if (options.credentials.empty()) return true;
    if (const char* cookies = header(message, "Cookie")) {
        GHashTable* values = soup_header_parse_semi_param_list(cookies);
        const char* token = static_cast<const char*>(g_hash_table_lookup(values, sessionCookie));
        // The token points into the parsed list, so it is compared before that list is freed.
        const bool known = token && webKnownToken(token, sessions);
        soup_header_free_param_list(values);
        // A known session returns before any password check, so it still works while its peer is
        // barred from guessing. An unknown or expired token falls through to HTTP Basic.
        if (known) return true;
    }
    std::string user, password;
    // A request without usable Basic credentials is refused without counting as a wrong password;
    // otherwise opening the page before logging in would use up guesses.
    if (!webBasicCredentials(header(message, "Authorization"), user, password)) return false;
    return passwordAccepted(message, user, password);
}

// Everything that refuses a request is decided here, on its headers, before
// its body is read.
void webServer::Context::early(SoupServerMessage* message, const std::string& path) {
    // Checked first, for reads too: a Host outside acceptedHosts gets nothing, not even the login
    // page.
    const char* host = header(message, "Host");
    if (!hostHeaderAccepted(host, acceptedHosts)) {
        answer(message, SOUP_STATUS_FORBIDDEN, "this server does not serve that Host");
        return;
    }
    const std::string method = soup_server_message_get_method(message);
    const bool upgrade = header(message, "Upgrade") != nullptr;
    const bool changes = method != "GET" && method != "HEAD";
    // An upgrade is a GET, yet the socket it opens carries signalling both ways, so it must come
    // from the page's own origin just as a change must.
    if ((changes || upgrade) && !sameOriginRequest(header(message, "Origin"), header(message, "Sec-Fetch-Site"), host)) {
        answer(message, SOUP_STATUS_FORBIDDEN, "only the page itself may change anything");
        return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    // A refusal here is answered without reading the body (webConnections).
    if (!changes && webConnections::announcesBody(headers)) {
        answer(message, SOUP_STATUS_BAD_REQUEST, "a GET or HEAD request carries no body");
        return;
    }
    if (changes) {
        // A chunked body announces no length, so the limit below could not be applied before
        // reading it.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
            answer(message, SOUP_STATUS_LENGTH_REQUIRED, "a body needs its Content-Length");
            return;
        }
        // With the limit at 16 * 1024, a Content-Length of 16384 passes and 16385 is refused.
        if (soup_message_headers_get_content_length(headers) > maxBodyBytes) {
            answer(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE,
                   "a body may hold at most " + std::to_string(maxBodyBytes) + " bytes");
            return;
        }
    }
    // The login path is open to everyone, or nobody could reach the form or send it. A return
    // without a status set lets the request go on to its handler.
    if (path == "/login" || authorised(message)) return;
    // Only a GET of the page itself is sent to the form; anything else gets a 401, which a script
    // or command-line client can act on, where a redirect would hand it an HTML page.
    if (method == "GET" && (path == "/" || path == "/index.html")) {
        soup_server_message_set_redirect(message, SOUP_STATUS_SEE_OTHER, "/login");
        return;
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "WWW-Authenticate",
                                 "Basic realm=\"eyeshare\"");
    answer(message, SOUP_STATUS_UNAUTHORIZED, "log in first: the page's form, or HTTP Basic");
}

// Runs after early has let the request through, so origin, body size and login are settled; what
// is left to decide is the path and the method.
void webServer::Context::handle(SoupServerMessage* message, const std::string& path) {
    const std::string method = soup_server_message_get_method(message);
    const bool get = method == "GET" || method == "HEAD";
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    // Set before any branch, so errors and paused answers carry these headers too. State and
    // snapshots change all the time, and a stored copy would be out of date.
    soup_message_headers_replace(response, "Cache-Control", "no-store");
    soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");

    if (path == "/login" && method == "POST") return login(message);
    for (const PageFile& file : pageFiles) {
        if (path != file.path) continue;
        if (!get) return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET here");
        bool ok = false;
        // The name opened is the table's, never the request's path. It is read anew for each
        // request, so a replaced file shows without a restart.
        const std::string text = readFile(options.pageFolder + "/" + file.file, ok);
        if (!ok) return answer(message, SOUP_STATUS_NOT_FOUND, "the page's files are not installed");
        // The blob: source lets the page's script show images it has made from data; everything
        // else must come from this server, and no other site may frame the page.
        soup_message_headers_replace(response, "Content-Security-Policy",
                                     "default-src 'self'; img-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'");
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(message, file.type, SOUP_MEMORY_COPY, text.data(), text.size());
        return;
    }
    if (path == "/api/cameras") {
        if (!get) return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET here");
        // stateJson is empty until the first broadcast, so an early request gets its text made on
        // the spot.
        return answerJson(message, SOUP_STATUS_OK, stateJson.empty() ? webStateJson(cameras, take) : stateJson);
    }
    if (path == "/api/save" || path == "/api/recall") {
        if (method != "POST") return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only POST here");
        return queue(message, {appCommand::of(path == "/api/save" ? appCommand::Kind::Save : appCommand::Kind::Recall)});
    }
    if (path == "/api/record") {
        if (method != "POST") return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only POST here");
        return record(message);
    }
    std::string rest;
    // rest takes what follows the number. Any tail but these three falls through to the last
    // answer, while a number no camera has gets a 404 that names it.
    const int number = cameraNumberAfter(path, "/api/cameras/", rest);
    if (number > 0 && (rest == "controls" || rest == "snapshot.png" || rest == "preview.mjpg")) {
        if (!camera(number)) return answer(message, SOUP_STATUS_NOT_FOUND, "no camera " + std::to_string(number));
        if (rest == "controls") {
            if (method != "POST") return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only POST here");
            return changeControls(message, number);
        }
        if (!get) return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET here");
        if (rest == "snapshot.png") return snapshot(message, number);
        // The stream takes the message over and answers it from here on, as pictures of the camera
        // come.
        return mjpeg.watch(message, number);
    }
    answer(message, SOUP_STATUS_NOT_FOUND, "nothing here");
}

void webServer::Context::login(SoupServerMessage* message) {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    GHashTable* form = soup_form_decode(body->data ? body->data : "");
    const char* user = static_cast<const char*>(g_hash_table_lookup(form, "user"));
    const char* password = static_cast<const char*>(g_hash_table_lookup(form, "password"));
    // user and password point into the form, so they are checked before it is destroyed. A missing
    // field fails without counting as a wrong password.
    const bool accepted = user && password && passwordAccepted(message, user, password);
    g_hash_table_destroy(form);
    if (!accepted) {
        // See Other makes the browser fetch the form with GET, so a reload does not send the
        // password again.
        soup_server_message_set_redirect(message, SOUP_STATUS_SEE_OTHER, "/login?failed");
        return;
    }
    const std::string token = webNewSessionToken();
    sessions.push_back(token);
    // The new token is added first and the oldest dropped after: the 257th login pushes out the
    // first.
    if (sessions.size() > maxSessions) sessions.pop_front();
    // HttpOnly keeps the token from the page's scripts, and SameSite=Strict keeps the browser from
    // sending it with requests made by other sites. It names no expiry, so the browser keeps it
    // for its own session only.
    const std::string cookie = std::string(sessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie", cookie.c_str());
    soup_server_message_set_redirect(message, SOUP_STATUS_SEE_OTHER, "/");
}

// Answered once the main loop has carried the commands out, with every
// other surface's.
void webServer::Context::queue(SoupServerMessage* message, appCommandBatch commands) {
    const uint64_t ticket = nextTicket++;
    // Weak, because the command may still be waiting in the main loop's queue after this server is
    // gone; its outcome is then dropped instead of keeping the state alive.
    std::weak_ptr<Context> weak = self;
    appCommandQueue::Entry entry{std::move(commands), [weak, ticket](const appOutcome& outcome) {
                                     if (auto context = weak.lock()) context->finish(ticket, outcome.done ? "" : outcome.why);
                                 }};
    // When the queue takes no more, the message is answered right here: it is never paused or
    // listed, and its ticket number is simply skipped.
    if (!options.commands || !options.commands->push(std::move(entry)))
        return answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "too many changes waiting; try again");
    // Listing the message after the push is early enough, even if the command is carried out at
    // once: the outcome is handled by this same thread, which is still busy here.
    waiting[ticket] = message;
    soup_server_message_pause(message);
    // A message whose connection closes while it waits is forgotten.
    g_object_set_data(G_OBJECT(message), "eyeshare-ticket", reinterpret_cast<gpointer>(ticket));
    g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                         auto* context = static_cast<Context*>(data);
                         const auto t = reinterpret_cast<uint64_t>(g_object_get_data(G_OBJECT(m), "eyeshare-ticket"));
                         // After a normal answer the ticket has left the map already and this
                         // erases nothing.
                         context->waiting.erase(t);
                     }),
                     this);
}

void webServer::Context::finish(uint64_t ticket, const std::string& refused) {
    {
        std::lock_guard<std::mutex> lock(finishedMutex);
        finished.emplace_back(ticket, refused);
    }
    // Outcomes that come before the server's thread looks share one wake: three finished changes
    // make three entries and one call of answerFinished.
    if (finishPending.exchange(true)) return;
    g_main_context_invoke(
        main, [](gpointer data) -> gboolean {
            static_cast<Context*>(data)->answerFinished();
            return G_SOURCE_REMOVE;
        },
        this);
}

void webServer::Context::changeControls(SoupServerMessage* message, int number) {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    std::vector<webControlChange> changes;
    std::string why;
    // One wrong entry refuses the whole body before anything is queued, so no part of it is
    // applied.
    if (!parseControlsBody(body->data, static_cast<size_t>(body->length), changes, why))
        return answer(message, SOUP_STATUS_BAD_REQUEST, why);
    // All changes of one body go as one batch under one ticket, so a body with three controls gets
    // a single answer.
    appCommandBatch commands;
    for (const webControlChange& change : changes)
        commands.push_back(appCommand::setControl(number, *change.control, change.value));
    queue(message, std::move(commands));
}

void webServer::Context::record(SoupServerMessage* message) {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    bool recording = false;
    std::string why;
    if (!parseRecordBody(body->data, static_cast<size_t>(body->length), recording, why))
        return answer(message, SOUP_STATUS_BAD_REQUEST, why);
    queue(message, {appCommand::of(appCommand::Kind::Record, recording)});
}

void webServer::Context::snapshot(SoupServerMessage* message, int number) {
    // Not tested for null: handle calls this only after it has found the camera, on the same
    // thread.
    const Camera* cam = camera(number);
    if (cam->frames) cam->frames->want(1000, 0);
    // The time of asking is noted so that answerSnapshots can tell a new frame from one that was
    // already lying there.
    snapshots.push_back({message, number, webFrameSlot::nowNs()});
    soup_server_message_pause(message);
    g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                         auto& list = static_cast<Context*>(data)->snapshots;
                         // Finds the entry by its message, as several requests may wait for the
                         // same camera.
                         list.erase(std::remove_if(list.begin(), list.end(),
                                                   [m](const PendingSnapshot& p) { return p.message == m; }),
                                    list.end());
                     }),
                     this);
}

void webServer::Context::answerSnapshots() {
    const uint64_t now = webFrameSlot::nowNs();
    // The list is taken out whole, and those that must wait on are put back into the emptied one,
    // so nothing is removed from a list while it is walked.
    std::vector<PendingSnapshot> waitingOn = std::move(snapshots);
    snapshots.clear();
    for (const PendingSnapshot& pending : waitingOn) {
        const Camera* cam = camera(pending.number);
        auto frame = cam && cam->frames ? cam->frames->newest() : nullptr;
        // Asked at 10.0 s, a frame completed at 9.9 s is passed over and one completed at 10.0 s
        // or later is sent.
        if (frame && frame->completedNs < pending.askedNs) frame = nullptr;  // from before the asking
        SoupServerMessage* message = pending.message;
        if (!frame) {
            // Asked at 10.0 s, it still waits at 10.9 s and is given up at the first tick from
            // 11.0 s on. A camera that has gone away is given up at once.
            if (cam && now - pending.askedNs < snapshotWaitNs) {
                snapshots.push_back(pending);
                continue;
            }
            answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE,
                   "camera " + std::to_string(pending.number) + " gave no frame within a second");
        } else {
            const std::string png = webPng(*frame);
            if (png.empty()) {
                answer(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "the frame could not be encoded");
            } else {
                soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
                soup_server_message_set_response(message, "image/png", SOUP_MEMORY_COPY, png.data(), png.size());
            }
        }
        soup_server_message_unpause(message);
    }
}

// Who watches which camera decides what is encoded; pictures go to every
// socket and stream of their camera.
void webServer::Context::tick() {
    // The union of both kinds of viewers, so a camera watched by a socket and by a stream is
    // listed once.
    std::set<int> wanted = sockets.watched();
    const std::set<int> streamed = mjpeg.watched();
    wanted.insert(streamed.begin(), streamed.end());
    webPreviewEncoder::Watched watched;
    for (int number : wanted)
        if (const Camera* cam = camera(number))
            if (cam->frames) watched.emplace_back(number, cam->frames);
    // The whole list is handed over each time; a camera nobody watches any longer is simply not in
    // it.
    if (encoder) encoder->watch(std::move(watched));
    sockets.closeMisbehaving(webFrameSlot::nowNs());
    if (views) views->tick(webFrameSlot::nowNs());
    answerSnapshots();
}

// The encoder's thread: wakes this one at most once until it has looked.
void webServer::Context::picturesReady() {
    if (picturesPending.exchange(true)) return;
    g_main_context_invoke(
        main, [](gpointer data) -> gboolean {
            static_cast<Context*>(data)->deliverPictures();
            return G_SOURCE_REMOVE;
        },
        this);
}

void webServer::Context::deliverPictures() {
    // Cleared before the pictures are taken: one finished after the take posts a new wake, where
    // clearing afterwards could leave it lying until the next.
    picturesPending = false;
    if (!encoder) return;
    for (const auto& picture : encoder->take()) {
        sockets.offer(picture);
        mjpeg.send(*picture);
    }
}

void webServer::Context::answerFinished() {
    // Cleared before the swap for the same reason: an outcome added later wakes this thread again.
    finishPending = false;
    std::vector<std::pair<uint64_t, std::string>> done;
    {
        std::lock_guard<std::mutex> lock(finishedMutex);
        // Swapped out so that the lock is held for a moment only and the main loop never waits for
        // answers being written.
        done.swap(finished);
    }
    for (const auto& [ticket, refused] : done) {
        auto it = waiting.find(ticket);
        // The request's connection closed while its change was being carried out; the change
        // stands, with nobody left to tell.
        if (it == waiting.end()) continue;
        SoupServerMessage* message = it->second;
        waiting.erase(it);
        if (refused.empty())
            answerJson(message, SOUP_STATUS_OK, "{\"done\":true}");
        else
            answer(message, SOUP_STATUS_CONFLICT, refused);
        soup_server_message_unpause(message);
    }
}

// Runs on the server's thread once its loop has quit, or straight away when listening failed, in
// which case there is no encoder and there are no views.
void webServer::Context::closeAll() {
    // The source of pictures goes first, so none are made for sockets and streams that are being
    // closed.
    encoder.reset();
    // The sockets let go of the views before either is closed, so a closing socket no longer
    // reaches them.
    sockets.setViews(nullptr);
    if (views) views->closeAll();
    sockets.closeAll();
    mjpeg.closeAll();
    // Outcomes that arrive after this find no ticket and are passed over.
    waiting.clear();
    snapshots.clear();
    soup_server_disconnect(server);
    connections->closeAll();
}

namespace {
void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    static_cast<webServer::Context*>(data)->handle(message, path);
}

void onEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    static_cast<webServer::Context*>(data)->early(message, path);
}

}  // namespace

namespace {
// Reached only by upgrades that early let through. The new socket is given the current state at
// once rather than at the next change.
void onSocket(SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* socket, gpointer data) {
    auto* context = static_cast<webServer::Context*>(data);
    if (context->stateJson.empty()) context->stateJson = webStateJson(context->cameras);
    context->sockets.add(socket, context->connections->socketOf(message), context->stateJson);
}
}  // namespace

bool webServer::start(Options options, std::string& why) {
    // A server already running is left as it is, and the new options are not looked at.
    if (thread.joinable()) return true;
    auto ctx = std::make_shared<Context>();
    // A weak pointer to itself, as a shared one would keep the state alive for ever.
    ctx->self = ctx;
    ctx->options = std::move(options);
    ctx->guesses = ctx->options.passwordGuesses ? ctx->options.passwordGuesses : std::make_shared<PasswordGuesses>();
    ctx->main = g_main_context_new();
    ctx->loop = g_main_loop_new(ctx->main, FALSE);
    // What listening came to: the port bound, or why there is none.
    struct Listening {
        int port = 0;
        std::string failure;
    };
    std::promise<Listening> listened;
    auto result = listened.get_future();
    ended = ctx->ended.get_future();
    // The thread holds its own share of the state, while listened is taken by reference, as start
    // waits for its value.
    thread = std::thread([ctx, &listened] {
        // libsoup attaches its sources to the thread's default context, so this comes before the
        // server is made; otherwise they would land in the program's main context.
        g_main_context_push_thread_default(ctx->main);
        ctx->server = soup_server_new("server-header", "eyeshare", nullptr);
        soup_server_add_early_handler(ctx->server, nullptr, onEarly, ctx.get(), nullptr);
        soup_server_add_handler(ctx->server, nullptr, onRequest, ctx.get(), nullptr);
        // libsoup uses the handler whose path fits best, and the socket handler gives this path
        // one of its own. Without this line upgrades would miss the checks on Host, Origin and
        // login.
        soup_server_add_early_handler(ctx->server, "/api/events", onEarly, ctx.get(), nullptr);
        soup_server_add_websocket_handler(ctx->server, "/api/events", nullptr, nullptr, onSocket, ctx.get(), nullptr);
        // Connections are accepted by webConnections, which hands them to
        // libsoup: the server itself listens nowhere.
        ctx->connections = std::make_unique<webConnections>(ctx->server, ctx->main, ctx->options.connectionLimits);
        std::string failure;
        ctx->connections->listen(ctx->options.address, failure);
        const int port = ctx->connections->port();
        if (failure.empty()) {
            // Made from the port really bound, which can differ from the one asked for when that
            // was 0. No request is handled before the loop below runs, so this and the rest of the
            // set-up come in time.
            ctx->acceptedHosts = acceptedHostHeaders(ctx->options.address, port);
            ctx->encoder = std::make_unique<webPreviewEncoder>([c = ctx.get()] { c->picturesReady(); });
            Context* c = ctx.get();
            ctx->views = std::make_unique<webRtcPeers>(
                ctx->main, [c](uint64_t socket, const std::string& message) { c->sockets.send(socket, message); },
                [c](int number) {
                    const Camera* cam = c->camera(number);
                    return cam ? cam->encodings : nullptr;
                });
            ctx->sockets.setViews(ctx->views.get());
            GSource* timer = g_timeout_source_new(tickMs);
            g_source_set_callback(
                timer,
                [](gpointer data) -> gboolean {
                    static_cast<Context*>(data)->tick();
                    return G_SOURCE_CONTINUE;
                },
                ctx.get(), nullptr);
            g_source_attach(timer, ctx->main);
            g_source_unref(timer);
        }
        // Lets start go on. After a failure the loop is skipped, and the same closing steps as for
        // a normal stop follow.
        listened.set_value({port, failure});
        if (failure.empty()) g_main_loop_run(ctx->loop);
        ctx->closeAll();
        // What a closing connection still has to say is said now.
        while (g_main_context_iteration(ctx->main, FALSE)) {
        }
        // Only emptied by closeAll and destroyed here, after the context has run dry, so that
        // callbacks still queued find the object there.
        ctx->views.reset();
        ctx->connections.reset();
        g_object_unref(ctx->server);
        ctx->server = nullptr;
        g_main_context_pop_thread_default(ctx->main);
        ctx->ended.set_value();
    });
    const Listening said = result.get();
    if (!said.failure.empty()) {
        // Joined so that a later start can try again. The context member is not set on this path,
        // so publish does nothing.
        thread.join();
        why = said.failure;
        return false;
    }
    boundPort = said.port;
    ListenAddress shown = ctx->options.address;
    shown.port = boundPort;
    address = "http://" + shown.text() + "/";
    context = ctx;
    return true;
}

void webServer::stop() {
    if (!thread.joinable()) return;
    // A share of its own keeps the state valid through the wait below.
    auto ctx = context;
    g_main_context_invoke(
        ctx->main, [](gpointer data) -> gboolean {
            // Run by the loop itself, so a stop that comes before the thread has entered the loop
            // is not lost: g_main_loop_run would override an earlier quit.
            g_main_loop_quit(static_cast<Context*>(data)->loop);
            return G_SOURCE_REMOVE;
        },
        ctx.get());
    // The thread holds its own reference to its state: if it does not end in
    // time it is left behind rather than holding up the program's exit.
    if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        thread.join();
    } else {
        ofLogError("webServer") << "the web server did not stop within 5 seconds; leaving it";
        thread.detach();
    }
    context.reset();
}

// Called from outside the server's thread. Before start and after stop there is no context, and
// the state is dropped.
void webServer::publish(std::vector<Camera> cameras, Take take) {
    if (!context) return;
    {
        std::lock_guard<std::mutex> lock(context->stateMutex);
        context->newestCameras = std::move(cameras);
        context->newestTake = std::move(take);
    }
    // Two states published before the server's thread wakes cause one broadcast, of the second.
    if (context->wakePending.exchange(true)) return;
    g_main_context_invoke(
        context->main, [](gpointer data) -> gboolean {
            static_cast<Context*>(data)->broadcastState();
            return G_SOURCE_REMOVE;
        },
        context.get());
}

