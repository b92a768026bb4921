#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The messages of the pages' WebSocket, /api/events (docs/web.md, "The
// WebSocket"): typed JSON text messages both ways, and typed binary messages
// from the server, whose first byte says what they hold.
//
// Pure functions: any thread. A page's message is never trusted: any length,
// any content.

// The first byte of a binary message from the server.
enum class webBinaryType : uint8_t {
    previewPicture = 1,  // a camera's preview: the header below, then a JPEG
};

// A preview picture: type (1), 0, the camera's number (16 bits, big-endian),
// the low 32 bits of the frame's hand-over count (big-endian), then the JPEG.
constexpr size_t webPictureHeaderBytes = 8;
std::string webPictureMessage(int camera, uint64_t sequence, const std::string& jpeg);

// {"type":"state","seq":SEQ, ...the state's members}, from the state as
// GET /api/cameras gives it (a JSON object).
std::string webStateMessage(uint64_t seq, const std::string& stateJson);

// The signalling of a camera's WebRTC view, from the server:
// {"type":"offer","camera":N,"sdp":SDP}, {"type":"candidate","camera":N,
// "candidate":"candidate:...","sdpMLineIndex":M} and
// {"type":"viewEnded","camera":N,"reason":WHY}.
std::string webOfferMessage(int camera, const std::string& sdp);
std::string webCandidateMessage(int camera, int mline, const std::string& candidate);
std::string webViewEndedMessage(int camera, const std::string& reason);

// What a page says.
struct webPageMessage {
    enum class Kind {
        watch,       // {"type":"watch","cameras":[1,2]}: the previews it shows now
        stateTaken,  // {"type":"ack","state":SEQ}
        pictureTaken,  // {"type":"ack","camera":N}: one picture of camera N
        view,        // {"type":"view","camera":N,"codecs":["H264","VP8"]}: a WebRTC view, in a codec it decodes
        answer,      // {"type":"answer","camera":N,"sdp":SDP}: its answer to the view's offer
        candidate,   // {"type":"candidate","camera":N,"candidate":C,"sdpMLineIndex":M} ("" for its last)
        stop,        // {"type":"stop","camera":N}: the view is no longer wanted
        other,       // well-formed, of a type this server does not know: ignored
    };
    Kind kind = Kind::other;
    std::vector<int> cameras;  // watch: each listed once, in order
    uint64_t seq = 0;          // stateTaken
    int camera = 0;            // pictureTaken and the view's messages
    std::vector<std::string> codecs;  // view: the codecs the page decodes, by their RTP names
    std::string text;          // answer: the SDP; candidate: the candidate line
    int mline = 0;             // candidate
};

// A watch may name at most this many cameras: more than any machine's USB
// buses carry (a camera takes a sizeable share of a USB 2.0 bus).
constexpr size_t webMaxWatchedCameras = 64;
// A page decodes a handful of codecs (a browser lists six to ten), each
// named in a few letters.
constexpr size_t webMaxCodecs = 32;
constexpr size_t webMaxCodecNameBytes = 32;
// A browser's answer for one video stream is 1 to 3 KB; a candidate line
// is some 100 bytes.
constexpr size_t webMaxSdpBytes = 16 * 1024;
constexpr size_t webMaxCandidateBytes = 1024;

// Whether a page's ICE candidate line ("candidate:F 1 udp P ADDRESS PORT typ
// host ...") may be tried: UDP to an IP address. One that names its host
// (a browser hides its addresses behind mDNS names) would need a name looked
// up; the server finds such a browser from its checks anyway.
bool webUsableCandidate(const std::string& line);

// True with the message; false with `why` for a message that is not a JSON
// object with a string "type", or a known type whose members are wrong
// (camera numbers must be 1 to 10000, as in the API's paths; texts within
// the bounds above).
bool parsePageMessage(const char* data, size_t length, webPageMessage& message, std::string& why);
