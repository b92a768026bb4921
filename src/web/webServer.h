#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetworkAccess.h"
#include "PasswordGuesses.h"
#include "commands/appCommandQueue.h"
#include "ofxEncodings.h"
#include "web/webConnectionLimits.h"
#include "web/webFrameSlot.h"

// The web page and its JSON API (docs/web.md), served by libsoup on a GLib
// main context of its own thread.
//
// Thread contract:
// - start and stop are the main thread's;
// - publish may be called from any thread: it leaves the newest state (newest
//   wins) and wakes the server's thread at most once until it has looked;
// - connections, sockets, previews and sessions are touched on the server's
//   thread only. Nothing here waits for a connection on another thread;
//   frames come from each camera's webFrameSlot, which the frame thread
//   fills only while somebody watches, and their preview pictures are
//   encoded on a thread of their own (webPreviewEncoder), which wakes the
//   server's thread when pictures are ready.
// - A change asked by a page becomes a batch of typed commands on the
//   program's command queue (Options::commands), which the main loop carries
//   out with every other surface's; the request is answered once it has
//   been, from the server's thread.
class webServer {
public:
    // One camera as the page shows it.
    struct Camera {
        int number = 0;          // 1, 2, ...
        std::string name;        // "Camera N Output", its frame server's name
        std::string place;       // where it is plugged in
        std::string line;        // streaming at what size and rate, or why not
        bool streaming = false;
        int width = 0;           // of its picture
        int height = 0;
        int measuredRate = 0;    // frames per second, as measured
        uint64_t lostFrames = 0;
        std::vector<int> values;  // in the order of camControls()
        std::shared_ptr<webFrameSlot> frames;  // its newest frame, while wanted (not compared)
        std::shared_ptr<ofxCameraEncodings> encodings;  // what its live views tap (not compared)
        bool operator==(const Camera& other) const;
    };

    // The take, as the page shows it (its button, time and size).
    struct Take {
        bool running = false;
        double seconds = 0;  // tenths: the state changes at most ten times a second
        uint64_t bytes = 0;
        std::string folder;  // the take's folder's name
        bool operator==(const Take& other) const;
    };

    struct Options {
        ListenAddress address;  // port 0 takes one of the system's choosing
        Credentials credentials;  // none: nobody needs to log in
        std::string pageFolder;   // index.html, page.css, page.js, login.html
        // Wrong passwords per peer, shared with the program's other services;
        // none: the server counts its own.
        std::shared_ptr<PasswordGuesses> passwordGuesses;
        webConnectionLimits connectionLimits;
        // Where the pages' changes go (the main loop takes them from there);
        // none: every change is refused.
        std::shared_ptr<appCommandQueue> commands;
    };

    webServer() = default;
    ~webServer() { stop(); }
    webServer(const webServer&) = delete;
    webServer& operator=(const webServer&) = delete;

    // Listens, on a thread of its own; false with `why` when it cannot.
    bool start(Options options, std::string& why);
    // Closes every connection and ends the thread, waiting at most a few
    // seconds for it.
    void stop();
    bool isRunning() const { return thread.joinable(); }
    // "http://127.0.0.1:8080/": the page's address.
    std::string pageAddress() const { return address; }
    int port() const { return boundPort; }

    void publish(std::vector<Camera> cameras, Take take);
    void publish(std::vector<Camera> cameras) { publish(std::move(cameras), Take()); }

    struct Context;  // the server thread's state

private:
    std::thread thread;
    std::future<void> ended;  // ready once the thread is done
    std::shared_ptr<Context> context;
    std::string address;
    int boundPort = 0;
};

// Where the page's files are for this program: share/eyeshare/www beside the
// executable's folder (/usr/bin -> /usr/share/eyeshare/www; the build tree
// has the same shape).
std::string webPageFolder();
