#pragma once

#include <libsoup/soup.h>

#include <map>
#include <set>
#include <vector>

#include "web/webPreviewEncoder.h"

// GET /api/cameras/N/preview.mjpg: a camera's preview as one endless
// multipart/x-mixed-replace response of JPEGs, for scripts and players
// (ffmpeg, VLC, an <img> of another page). The page itself takes its
// pictures over its WebSocket: a stream holds one of the browser's few
// connections to the host for as long as it runs.
//
// Thread contract: the web server's thread only (libsoup's signals for the
// streams' messages arrive there).
class webMjpegStreams {
public:
    // At most this many streams a camera: each costs a socket write a
    // picture, and a stream nobody reads holds two pictures at most.
    static constexpr size_t maxViewersPerCamera = 16;

    webMjpegStreams() = default;
    webMjpegStreams(const webMjpegStreams&) = delete;
    webMjpegStreams& operator=(const webMjpegStreams&) = delete;

    // Starts a stream of camera N on the message, or answers 503 when the
    // camera has too many.
    void watch(SoupServerMessage* message, int camera);
    // A new picture for every stream of its camera that is not behind.
    void send(const webPreviewEncoder::Picture& picture);
    // Streams of cameras not in `present` end.
    void endAllBut(const std::set<int>& present);
    // The cameras somebody streams.
    std::set<int> watched() const;
    // Forgets every stream (the server then closes their connections).
    void closeAll();

private:
    struct Viewer {
        SoupServerMessage* message;
        int behind = 0;  // pictures handed to libsoup, not yet written
    };
    static void onWroteChunk(SoupServerMessage* message, gpointer self);
    static void onFinished(SoupServerMessage* message, gpointer self);
    Viewer* find(SoupServerMessage* message, std::vector<Viewer>** list);

    std::map<int, std::vector<Viewer>> viewers;
};
