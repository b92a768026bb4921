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

// What a page says.
struct webPageMessage {
    enum class Kind {
        watch,       // {"type":"watch","cameras":[1,2]}: the previews it shows now
        stateTaken,  // {"type":"ack","state":SEQ}
        pictureTaken,  // {"type":"ack","camera":N}: one picture of camera N
        other,       // well-formed, of a type this server does not know: ignored
    };
    Kind kind = Kind::other;
    std::vector<int> cameras;  // watch: each listed once, in order
    uint64_t seq = 0;          // stateTaken
    int camera = 0;            // pictureTaken
};

// A watch may name at most this many cameras: more than any machine's USB
// buses carry (a camera takes a sizeable share of a USB 2.0 bus).
constexpr size_t webMaxWatchedCameras = 64;

// True with the message; false with `why` for a message that is not a JSON
// object with a string "type", or a known type whose members are wrong
// (camera numbers must be 1 to 10000, as in the API's paths).
bool parsePageMessage(const char* data, size_t length, webPageMessage& message, std::string& why);
