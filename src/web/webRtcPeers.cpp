/*
 * Keeps the list of live views, turning a page's messages into calls on the matching peer and a
 * peer's events into messages back. A request passes the camera, codec and limit checks, then gets
 * a peer whose callbacks point at its own Entry. Ending a view only marks the Entry; lookups and
 * counts skip marked ones and a later prune destroys them, so no list walk or event loses the
 * Entry it is working on. The peers share one clock and one context, while a socket's bucket
 * outlives its single views.
 */
#include "web/webRtcPeers.h"

#include <algorithm>
#include <map>

#include "ofxWallClock.h"
#include "web/webFrameSlot.h"
#include "web/webRtcPeer.h"
#include "web/webSocketMessages.h"

namespace {
struct Entry {
    // Socket and camera together are the key that find uses. At most one entry not marked ended
    // has a given pair, since view ends the old one first.
    uint64_t socket = 0;
    int camera = 0;
    std::unique_ptr<webRtcPeer> peer;
    uint64_t startedNs = 0;
    bool connected = false;
    bool ended = false;  // let go at the next prune: never within its own event
    // Counts what the page sent, including the candidates past the limit that are dropped.
    size_t candidates = 0;
};

// Views a socket may still start, refilled at viewsPerSecond.
struct Bucket {
    double tokens = double(webRtcPeers::maxPeersPerSocket);
    // 0 means never used: the first start refills nothing and spends from the full bucket.
    uint64_t lastNs = 0;
};

// Case is ignored for ASCII letters, so "vp8" counts as VP8; an empty list matches nothing.
bool named(const std::vector<std::string>& codecs, const char* name) {
    return std::any_of(codecs.begin(), codecs.end(),
                       [name](const std::string& codec) { return g_ascii_strcasecmp(codec.c_str(), name) == 0; });
}
}  // namespace

struct webRtcPeers::Impl {
    GMainContext* context;
    Send send;
    Encodings encodings;
    GstClock* clock = ofxMakeWallClock();
    // Held by pointer so that an Entry keeps its address while the vector grows or is pruned: the
    // peers' callbacks capture that address.
    std::vector<std::unique_ptr<Entry>> entries;
    std::map<uint64_t, Bucket> buckets;

    ~Impl() {
        // The peers were given this clock, so they go before its reference is dropped; left to the
        // member destructors they would go after it.
        entries.clear();
        gst_object_unref(clock);
    }

    Entry* find(uint64_t socket, int camera) {
        for (auto& entry : entries)
            if (!entry->ended && entry->socket == socket && entry->camera == camera) return entry.get();
        return nullptr;
    }
    size_t count(const std::function<bool(const Entry&)>& which) const {
        return size_t(std::count_if(entries.begin(), entries.end(),
                                    [&](const std::unique_ptr<Entry>& e) { return !e->ended && which(*e); }));
    }
    // Ends a view; with a reason, the page is told.
    void end(Entry& entry, const std::string& why) {
        // The first ending wins: a later reason for the same view is ignored, so the page is told
        // once at most.
        if (entry.ended) return;
        entry.ended = true;
        if (!why.empty()) send(entry.socket, webViewEndedMessage(entry.camera, why));
    }
    void prune() {
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const std::unique_ptr<Entry>& e) { return e->ended; }),
                      entries.end());
    }
    // Each allowed start spends one token. A socket that spent all 16 at once gains 2 a second:
    // after 0.25 s it has 0.5 and is refused, after 0.5 s it has 1 and may start one view. A
    // refusal keeps the fraction, and a long pause fills the bucket no further than 16.
    bool mayStart(uint64_t socket) {
        Bucket& bucket = buckets[socket];
        const uint64_t now = webFrameSlot::nowNs();
        if (bucket.lastNs != 0)
            bucket.tokens = std::min(double(maxPeersPerSocket),
                                     bucket.tokens + double(now - bucket.lastNs) / 1e9 * viewsPerSecond);
        bucket.lastNs = now;
        if (bucket.tokens < 1) return false;
        bucket.tokens -= 1;
        return true;
    }
    // Why a new view of `camera` for `socket` cannot be had now, or "".
    std::string refusal(uint64_t socket, int camera) {
        if (count([&](const Entry& e) { return e.socket == socket; }) >= maxPeersPerSocket)
            return "a page may have " + std::to_string(maxPeersPerSocket) + " live views at most";
        if (count([&](const Entry& e) { return e.camera == camera; }) >= maxPeersPerCamera)
            return "Camera " + std::to_string(camera) + " has " + std::to_string(maxPeersPerCamera) +
                   " live views already, the most it may have";
        if (count([](const Entry&) { return true; }) >= maxPeers)
            return "eyeshare has " + std::to_string(maxPeers) + " live views already, the most it may have";
        // Asked last because it spends a token: a view refused by one of the counts above costs
        // the socket nothing.
        if (!mayStart(socket)) return "this page started too many live views at once; trying again later";
        return "";
    }
};

webRtcPeers::webRtcPeers(GMainContext* context, Send send, Encodings encodings) : impl(std::make_unique<Impl>()) {
    gst_init(nullptr, nullptr);
    impl->context = context;
    impl->send = std::move(send);
    impl->encodings = std::move(encodings);
}

webRtcPeers::~webRtcPeers() = default;

void webRtcPeers::view(uint64_t socket, int camera, const std::vector<std::string>& codecs,
                       const std::string& localAddress) {
    Impl& s = *impl;
    // The old view goes before the limits are counted, so a socket with 16 views can still replace
    // one of them. It is gone even when the new one is then refused.
    if (Entry* old = s.find(socket, camera)) s.end(*old, "");
    s.prune();
    const auto refuse = [&](const std::string& why) { s.send(socket, webViewEndedMessage(camera, why)); };
    const std::shared_ptr<ofxCameraEncodings> encodings = s.encodings(camera);
    if (!encodings) return refuse("no camera " + std::to_string(camera));
    const bool h264 = named(codecs, "H264");
    if (!h264 && !named(codecs, "VP8")) return refuse("this browser decodes neither H.264 nor VP8");
    const std::string why = s.refusal(socket, camera);
    if (!why.empty()) return refuse(why);

    auto entry = std::make_unique<Entry>();
    Entry* e = entry.get();
    e->socket = socket;
    e->camera = camera;
    e->startedNs = webFrameSlot::nowNs();
    webRtcPeer::Events events;
    events.offer = [&s, e](const std::string& sdp) { s.send(e->socket, webOfferMessage(e->camera, sdp)); };
    events.candidate = [&s, e](int mline, const std::string& line) {
        if (!line.empty()) s.send(e->socket, webCandidateMessage(e->camera, mline, line));
    };
    events.connected = [e] { e->connected = true; };
    events.ended = [&s, e](const std::string& reason) { s.end(*e, reason); };
    e->peer = std::make_unique<webRtcPeer>(s.context, s.clock, std::move(events));
    std::string failure;
    // A peer that fails to start was never listed, so it takes no place in the counts; its token
    // stays spent.
    if (!e->peer->start(encodings, h264 ? ofxCodec::h264 : ofxCodec::vp8, localAddress, failure))
        return refuse(failure);
    s.entries.push_back(std::move(entry));
}

void webRtcPeers::answer(uint64_t socket, int camera, const std::string& sdp) {
    Impl& s = *impl;
    s.prune();
    Entry* e = s.find(socket, camera);
    if (!e) return;  // a view that ended meanwhile
    std::string why;
    if (!e->peer->answer(sdp, why)) s.end(*e, why);
}

void webRtcPeers::candidate(uint64_t socket, int camera, int mline, const std::string& line) {
    Impl& s = *impl;
    s.prune();
    Entry* e = s.find(socket, camera);
    // The 33rd candidate and later ones are dropped without ending the view.
    if (e && ++e->candidates <= maxCandidatesPerPeer) e->peer->addCandidate(mline, line);
}

void webRtcPeers::stop(uint64_t socket, int camera) {
    Impl& s = *impl;
    if (Entry* e = s.find(socket, camera)) s.end(*e, "");
    s.prune();
}

void webRtcPeers::socketClosed(uint64_t socket) {
    Impl& s = *impl;
    for (auto& entry : s.entries)
        if (entry->socket == socket) s.end(*entry, "");
    s.buckets.erase(socket);
    s.prune();
}

void webRtcPeers::camerasNow(const std::set<int>& present) {
    Impl& s = *impl;
    for (auto& entry : s.entries)
        if (!present.count(entry->camera)) s.end(*entry, "Camera " + std::to_string(entry->camera) + " is gone");
    s.prune();
}

void webRtcPeers::tick(uint64_t nowNs) {
    Impl& s = *impl;
    // Testing nowNs > startedNs first keeps the unsigned difference from wrapping round. With
    // connectNs at 15000000000 the page is told 15 seconds.
    for (auto& entry : s.entries)
        if (!entry->connected && nowNs > entry->startedNs && nowNs - entry->startedNs > connectNs)
            s.end(*entry, "the live view did not connect within " + std::to_string(connectNs / 1000000000u) +
                              " seconds");
    s.prune();
}

// Destroys the peers at once, without a message to their pages.
void webRtcPeers::closeAll() { impl->entries.clear(); }

size_t webRtcPeers::size() const {
    return impl->count([](const Entry&) { return true; });
}

size_t webRtcPeers::connected() const {
    return impl->count([](const Entry& e) { return e.connected; });
}
