// A page's WebSocket message, on arbitrary bytes: refused with a reason, or
// read as a watch of distinct camera numbers in range (at most 64), an
// acknowledgement, a live view's signalling within its bounds, or a type the
// server ignores; a watch written out again reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/webSocketMessages.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    webPageMessage message;
    std::string why;
    if (!parsePageMessage(reinterpret_cast<const char*>(data), size, message, why)) {
        check(!why.empty());
        return 0;
    }
    switch (message.kind) {
        case webPageMessage::Kind::watch: {
            check(message.cameras.size() <= webMaxWatchedCameras);
            std::string again = "{\"type\":\"watch\",\"cameras\":[";
            for (size_t i = 0; i < message.cameras.size(); ++i) {
                const int n = message.cameras[i];
                check(n >= 1 && n <= 10000);
                check(std::count(message.cameras.begin(), message.cameras.end(), n) == 1);
                again += (i ? "," : "") + std::to_string(n);
            }
            again += "]}";
            webPageMessage reread;
            check(parsePageMessage(again.data(), again.size(), reread, why));
            check(reread.kind == webPageMessage::Kind::watch && reread.cameras == message.cameras);
            break;
        }
        case webPageMessage::Kind::pictureTaken:
        case webPageMessage::Kind::stop: check(message.camera >= 1 && message.camera <= 10000); break;
        case webPageMessage::Kind::view:
            check(message.camera >= 1 && message.camera <= 10000);
            check(message.codecs.size() <= webMaxCodecs);
            for (const std::string& codec : message.codecs) check(codec.size() <= webMaxCodecNameBytes);
            break;
        case webPageMessage::Kind::answer:
            check(message.camera >= 1 && message.camera <= 10000);
            check(message.text.size() <= webMaxSdpBytes);
            break;
        case webPageMessage::Kind::candidate:
            check(message.camera >= 1 && message.camera <= 10000);
            check(message.text.size() <= webMaxCandidateBytes);
            check(message.mline >= 0 && size_t(message.mline) <= webMaxCodecs);
            break;
        case webPageMessage::Kind::stateTaken:
        case webPageMessage::Kind::other: break;
    }
    return 0;
}
