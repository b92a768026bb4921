#pragma once

#include <memory>
#include <string>
#include <vector>

struct pw_context;
struct pw_loop;
struct pw_core;
struct pw_thread_loop;
struct spa_source;

// The process's one link to the PipeWire daemon: a loop thread, a context and
// (while the daemon is reachable) a core. Every stream lives on that loop and
// is created and destroyed by it: when the core comes (at start-up or after
// the daemon returns) each client is told to build its stream on it, when the
// core is lost each client drops its stream. While there is no core the loop
// tries to connect once a second.
//
// Everything a client is told happens on the loop thread with the loop lock
// held; a client's own calls into PipeWire must hold that lock too (Lock).
class ofxPipeWireConnection {
public:
    class Client {
    public:
        virtual ~Client() = default;
        virtual void coreConnected(pw_core* core) = 0;
        virtual void coreLost() = 0;
    };

    // The shared connection, made on first use and ended with its last user.
    static std::shared_ptr<ofxPipeWireConnection> shared();
    ~ofxPipeWireConnection();
    ofxPipeWireConnection(const ofxPipeWireConnection&) = delete;
    ofxPipeWireConnection& operator=(const ofxPipeWireConnection&) = delete;

    // The client is told coreConnected at once when a core is there.
    void attach(Client* client);
    // After this returns the client is told nothing more.
    void detach(Client* client);

    // The loop every stream and event source of this connection runs on.
    pw_loop* getLoop() const;

    class Lock {
    public:
        explicit Lock(ofxPipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop;
    };

private:
    ofxPipeWireConnection();
    void tryConnect();
    void dropCore();
    void scheduleRetry(bool soon);
    static void onRetryTimer(void* data, uint64_t expirations);
    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void onCoreDone(void* data, uint32_t id, int seq);

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_source* retryTimer = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> coreListener;
    bool coreFailed = false;  // set by the core's error event, acted on by the timer
    // A socket that accepts is not yet a daemon that answers: a daemon being
    // killed still accepts for a moment. The core counts as connected (and
    // its loss is worth a line) once it has answered a first round trip.
    int answerSequence = 0;
    bool coreAnswered = false;
    bool everAnswered = false;
    std::vector<Client*> clients;
};
