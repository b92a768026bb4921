#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "web/webFrameSlot.h"

// The cameras' preview pictures: one JPEG per camera per frame kept, for
// every viewer (the pages' WebSockets and the MJPEG streams), made on a
// thread of its own so that encoding never holds up the web server's
// answers, and made only for the cameras somebody watches.
//
// Thread contract:
// - watch and take are the web server thread's (any one thread);
// - the encoder's own thread asks the watched cameras' frame slots for
//   frames, encodes each new frame once and then calls `ready` on its own
//   thread, which must not wait for anything (the server wakes its context);
//   it takes the lock only to read the watch list and to leave a picture;
// - the destructor stops the thread and waits for it (at most one encode).
class webPreviewEncoder {
public:
    // At most 15 pictures a second a camera: a preview, not the video.
    static constexpr int intervalMs = 67;
    // Pictures are halved until at most this wide.
    static constexpr int maxWidth = 640;

    struct Picture {
        int camera = 0;
        uint64_t sequence = 0;  // the frame's hand-over count (webPicture::sequence)
        std::string jpeg;
    };
    using Watched = std::vector<std::pair<int, std::shared_ptr<webFrameSlot>>>;

    explicit webPreviewEncoder(std::function<void()> ready);
    ~webPreviewEncoder();
    webPreviewEncoder(const webPreviewEncoder&) = delete;
    webPreviewEncoder& operator=(const webPreviewEncoder&) = delete;

    // The cameras watched now, with their frame slots; the others' slots are
    // left alone, so they soon keep no frame.
    void watch(Watched cameras);
    // The newest picture of each camera made since the last take.
    std::vector<std::shared_ptr<const Picture>> take();

private:
    void run();

    std::function<void()> ready;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    Watched watched;
    std::map<int, std::shared_ptr<const Picture>> made;
    std::thread thread;  // last: started once the rest is there
};
