/*
 * Keeps the process's shared link to the PipeWire daemon and renews it when it breaks. Clients
 * enter through attach() and learn from coreConnected() and coreLost() when a core can be used. A
 * timer on the loop thread tries again each second while there is no core. A lost core is first
 * only flagged in onCoreError(); the timer then drops it and connects anew. Callers on other
 * threads hold Lock around the shared state, while the callbacks run on the loop thread with that
 * lock already taken.
 */
#include "ofxPipeWireConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pipewire/pipewire.h>

#include "ofLog.h"

namespace {

const char* const logModule = "ofxPipeWire";

// Said once per process, however many cameras and connections come and go.
std::atomic<bool> toldUnreachable{false};

// What the native protocol looks at to find the daemon's socket, so that the
// one line a user sees names the cause and not just an errno.
std::string unreachableReason(int connectErrno) {
    const char* runtimeDir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir) runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir) return "XDG_RUNTIME_DIR is not set, so there is no socket to look for";
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    // An absolute PIPEWIRE_REMOTE is the path itself, a relative one a name in the runtime
    // directory: with /run/user/1000 and no remote set this gives /run/user/1000/pipewire-0.
    const std::string socketPath =
        (remote && remote[0] == '/') ? remote : std::string(runtimeDir) + "/" + (remote && *remote ? remote : "pipewire-0");
    struct stat info;
    if (stat(socketPath.c_str(), &info) != 0) return "no socket at " + socketPath + " (is pipewire running?)";
    // PipeWire reports every failed socket as EHOSTDOWN; a connect of our own
    // tells a socket nobody listens on (refused) from one we may not use.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    // If the probe gets through, the socket is not the cause, so the caller's error is reported
    // instead. The value is saved before close(), which may change errno.
    const int probeErrno =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? connectErrno : errno;
    if (probe >= 0) close(probe);
    return socketPath + ": " + std::strerror(probeErrno);
}

}  // namespace

// PipeWire keeps pointers to both members while the listener is registered, so they must stay in
// place as long as the core does.
struct ofxPipeWireConnection::CoreListener {
    spa_hook hook{};
    pw_core_events events{};
};

std::shared_ptr<ofxPipeWireConnection> ofxPipeWireConnection::shared() {
    static std::mutex mutex;
    // Weak, so the last holder ends the connection and a later call builds a new one. The mutex is
    // held during construction, so two first callers cannot each make one.
    static std::weak_ptr<ofxPipeWireConnection> current;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<ofxPipeWireConnection> connection = current.lock();
    if (!connection) {
        connection.reset(new ofxPipeWireConnection());
        current = connection;
    }
    return connection;
}

ofxPipeWireConnection::ofxPipeWireConnection() : coreListener(std::make_unique<CoreListener>()) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    coreListener->events.version = PW_VERSION_CORE_EVENTS;
    coreListener->events.error = &ofxPipeWireConnection::onCoreError;
    coreListener->events.done = &ofxPipeWireConnection::onCoreDone;

    loop = pw_thread_loop_new("pipewire-out", nullptr);
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    retryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), &ofxPipeWireConnection::onRetryTimer, this);
    pw_thread_loop_start(loop);
    // The loop thread already runs here, so the first attempt needs the lock.
    Lock lock(*this);
    tryConnect();
}

ofxPipeWireConnection::~ofxPipeWireConnection() {
    {
        Lock lock(*this);
        // Cleared first, so dropCore() calls no client during destruction.
        clients.clear();
        dropCore();
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop), retryTimer);
    }
    // Stopping joins the loop thread, which needs the lock to finish; hence the scope above
    // releases it first.
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
}

// A client that comes after the connection is told at once; an earlier one is told by
// tryConnect(). Neither attach() nor detach() may be called from coreConnected() or coreLost(),
// which run while the list is being walked.
void ofxPipeWireConnection::attach(Client* client) {
    Lock lock(*this);
    clients.push_back(client);
    if (core) client->coreConnected(core);
}

void ofxPipeWireConnection::detach(Client* client) {
    Lock lock(*this);
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

void ofxPipeWireConnection::tryConnect() {
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        // Read at once, before another call can overwrite errno.
        const int error = errno;
        if (!everAnswered && !toldUnreachable.exchange(true))
            ofLogWarning(logModule) << "no PipeWire server is reachable: " << unreachableReason(error)
                                    << "; the cameras are not offered as PipeWire sources until one starts";
        scheduleRetry(false);
        return;
    }
    coreFailed = false;
    coreAnswered = false;
    pw_core_add_listener(core, &coreListener->hook, &coreListener->events, this);
    // A core object does not prove that the server responds; the reply to this sync does, and
    // onCoreDone() recognises it by the sequence number.
    answerSequence = pw_core_sync(core, PW_ID_CORE, 0);
    // Null times disarm the repeating retry timer.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, nullptr, nullptr, false);
    for (Client* client : clients) client->coreConnected(core);
}

void ofxPipeWireConnection::dropCore() {
    if (!core) return;
    // Clients let go while the core is still valid; disconnecting destroys it.
    for (Client* client : clients) client->coreLost();
    spa_hook_remove(&coreListener->hook);
    pw_core_disconnect(core);
    core = nullptr;
}

void ofxPipeWireConnection::scheduleRetry(bool soon) {
    // A first expiry of zero would disarm the timer, so "soon" is one nanosecond.
    timespec first{soon ? 0 : 1, soon ? 1 : 0};
    timespec interval{1, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retryTimer, &first, &interval, false);
}

void ofxPipeWireConnection::onRetryTimer(void* data, uint64_t) {
    auto* self = static_cast<ofxPipeWireConnection*>(data);
    if (self->coreFailed) {
        self->coreFailed = false;
        self->dropCore();
        if (self->coreAnswered)
            ofLogWarning(logModule) << "the PipeWire server went away; the cameras come back as sources when it returns";
        self->coreAnswered = false;
    }
    if (!self->core) self->tryConnect();
}

// Destroying the core inside its own event would pull it out from under the
// caller, so the loss is handed to the timer, on the next loop iteration.
void ofxPipeWireConnection::onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<ofxPipeWireConnection*>(data);
    // Only a broken pipe on the core itself means the connection is gone; errors on other objects
    // leave it up.
    if (id != PW_ID_CORE || res != -EPIPE) {
        ofLogVerbose(logModule) << "PipeWire error on object " << id << ": " << (message ? message : "");
        return;
    }
    self->coreFailed = true;
    self->scheduleRetry(true);
}

pw_loop* ofxPipeWireConnection::getLoop() const { return pw_thread_loop_get_loop(loop); }

void ofxPipeWireConnection::onCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<ofxPipeWireConnection*>(data);
    if (id != PW_ID_CORE || seq != self->answerSequence || self->coreAnswered) return;
    self->coreAnswered = true;
    // On the first answer everAnswered is still false, so only a reconnection is announced.
    if (self->everAnswered) ofLogNotice(logModule) << "the PipeWire server is back; offering the cameras again";
    self->everAnswered = true;
}

ofxPipeWireConnection::Lock::Lock(ofxPipeWireConnection& connection) : loop(connection.loop) {
    pw_thread_loop_lock(loop);
}

ofxPipeWireConnection::Lock::~Lock() { pw_thread_loop_unlock(loop); }
