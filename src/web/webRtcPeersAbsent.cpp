// A build without GStreamer's WebRTC: every view is refused, and the page
// shows still pictures.
#include "web/webRtcPeers.h"

#include "web/webSocketMessages.h"

// Only the way to reach a page is kept, as refusing is all that is done with it.
struct webRtcPeers::Impl {
    Send send;
};

webRtcPeers::webRtcPeers(GMainContext*, Send send, Encodings) : impl(std::make_unique<Impl>()) {
    impl->send = std::move(send);
}
webRtcPeers::~webRtcPeers() = default;
void webRtcPeers::view(uint64_t socket, int camera, const std::vector<std::string>&, const std::string&) {
    // The same message that webRtcPeers.cpp sends for a refused view, so the page needs no case of
    // its own.
    impl->send(socket, webViewEndedMessage(camera, "this eyeshare was built without WebRTC"));
}
// No view is ever made here, so these have nothing to act on.
void webRtcPeers::answer(uint64_t, int, const std::string&) {}
void webRtcPeers::candidate(uint64_t, int, int, const std::string&) {}
void webRtcPeers::stop(uint64_t, int) {}
void webRtcPeers::socketClosed(uint64_t) {}
void webRtcPeers::camerasNow(const std::set<int>&) {}
void webRtcPeers::tick(uint64_t) {}
void webRtcPeers::closeAll() {}
size_t webRtcPeers::size() const { return 0; }
size_t webRtcPeers::connected() const { return 0; }
