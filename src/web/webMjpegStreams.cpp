/*
 * Feeds JPEG pictures to HTTP responses that stay open, with a list of viewers for each camera.
 * watch registers a message and connects its signals, send appends a picture to each viewer that
 * keeps up, and libsoup's signals count the pictures written and remove finished messages. The
 * lists hold bare message pointers, so a viewer must leave its list once its message has finished.
 */
#include "web/webMjpegStreams.h"

#include <algorithm>
#include <string>

namespace {
// A stream more than this many pictures behind skips pictures rather than
// queue them.
constexpr int maxBehind = 2;
// The camera number is stored on the message under this key, so that a signal handler, given only
// the message, finds the right list.
const char* cameraKey = "eyeshare-camera";
}  // namespace

void webMjpegStreams::watch(SoupServerMessage* message, int camera) {
    // This creates an empty list for a new camera; send and watched treat an empty list as no
    // viewers.
    std::vector<Viewer>& list = viewers[camera];
    if (list.size() >= maxViewersPerCamera) {
        const std::string text = "too many viewers of this camera\n";
        soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
        return;
    }
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(response, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(response, "multipart/x-mixed-replace; boundary=frame", nullptr);
    // Without this libsoup would keep every chunk already written, and an endless response would
    // grow in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    list.push_back({message});
    g_object_set_data(G_OBJECT(message), cameraKey, GINT_TO_POINTER(camera));
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(onWroteChunk), this);
    g_signal_connect(message, "finished", G_CALLBACK(onFinished), this);
}

// Null once the viewer has been taken out, so late signals do nothing. A message without the key
// reads as camera 0, but still has to match by pointer.
webMjpegStreams::Viewer* webMjpegStreams::find(SoupServerMessage* message, std::vector<Viewer>** list) {
    auto it = viewers.find(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(message), cameraKey)));
    if (it == viewers.end()) return nullptr;
    *list = &it->second;
    for (Viewer& v : it->second)
        if (v.message == message) return &v;
    return nullptr;
}

// send appends each picture as a single chunk, so one chunk written means one picture fewer
// waiting.
void webMjpegStreams::onWroteChunk(SoupServerMessage* message, gpointer self) {
    std::vector<Viewer>* list = nullptr;
    if (Viewer* viewer = static_cast<webMjpegStreams*>(self)->find(message, &list))
        if (viewer->behind > 0) --viewer->behind;
}

void webMjpegStreams::onFinished(SoupServerMessage* message, gpointer self) {
    std::vector<Viewer>* list = nullptr;
    if (static_cast<webMjpegStreams*>(self)->find(message, &list))
        list->erase(std::remove_if(list->begin(), list->end(), [message](const Viewer& v) { return v.message == message; }),
                    list->end());
}

void webMjpegStreams::send(const webPreviewEncoder::Picture& picture) {
    auto it = viewers.find(picture.camera);
    if (it == viewers.end() || it->second.empty()) return;
    const std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(picture.jpeg.size()) + "\r\n\r\n" + picture.jpeg + "\r\n";
    for (Viewer& viewer : it->second) {
        // A viewer with 0, 1 or 2 unwritten pictures gets this one; at 3 it is passed over until a
        // chunk has been written.
        if (viewer.behind > maxBehind) continue;
        soup_message_body_append(soup_server_message_get_response_body(viewer.message), SOUP_MEMORY_COPY, part.data(),
                                 part.size());
        ++viewer.behind;
        // libsoup stops a chunked response that has run out of chunks, and has to be told that
        // there is more.
        soup_server_message_unpause(viewer.message);
    }
}

void webMjpegStreams::endAllBut(const std::set<int>& present) {
    for (auto it = viewers.begin(); it != viewers.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        // Taken out first: completing a stream may finish its message at once.
        std::vector<Viewer> ending = std::move(it->second);
        it = viewers.erase(it);
        for (Viewer& viewer : ending) {
            // The viewer has left the map already, so its handlers have nothing more to do.
            g_signal_handlers_disconnect_by_data(viewer.message, this);
            soup_message_body_complete(soup_server_message_get_response_body(viewer.message));
            soup_server_message_unpause(viewer.message);
        }
    }
}

std::set<int> webMjpegStreams::watched() const {
    std::set<int> cameras;
    for (const auto& [camera, list] : viewers)
        if (!list.empty()) cameras.insert(camera);
    return cameras;
}

void webMjpegStreams::closeAll() {
    // The handlers carry this object as a bare pointer, so they are disconnected before the list
    // is forgotten.
    for (auto& [camera, list] : viewers)
        for (Viewer& viewer : list) g_signal_handlers_disconnect_by_data(viewer.message, this);
    viewers.clear();
}
