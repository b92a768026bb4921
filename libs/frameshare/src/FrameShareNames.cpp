#include "FrameShareNames.h"

#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include "FrameShareLayout.h"

namespace frameshare {

namespace {
// Room for the prefix and a hash below the 255-byte file name limit.
constexpr std::size_t maxEscapedBytes = 200;
constexpr std::size_t cutEscapedBytes = 180;

bool keptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// "frameshare.<uid>.": servers are per user, so two users (or a test beside
// another user's program) never meet in one name.
const std::string& userPrefix() {
    static const std::string prefix = std::string(segmentPrefix) + std::to_string(geteuid()) + ".";
    return prefix;
}

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}
}  // namespace

std::string storedName(const std::string& name) {
    std::string cut = name.substr(0, name.find('\0'));
    if (cut.size() <= maxNameBytes) return cut;
    std::size_t end = maxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    return cut.substr(0, end);
}

std::string segmentName(const std::string& name) {
    const std::string stored = storedName(name);
    std::string escaped;
    for (unsigned char c : stored) {
        if (keptAsIs(c)) {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            escaped += hex;
        }
    }
    if (escaped.size() > maxEscapedBytes) {
        std::size_t end = cutEscapedBytes;
        // Never leave half of a %XX behind.
        if (escaped[end - 1] == '%') end -= 1;
        else if (escaped[end - 2] == '%') end -= 2;
        char hash[20];
        std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(fnv1a(stored)));
        escaped = escaped.substr(0, end) + hash;
    }
    return "/" + userPrefix() + escaped;
}

bool isSegmentFile(const std::string& fileName) {
    return fileName.compare(0, userPrefix().size(), userPrefix()) == 0;
}

}  // namespace frameshare
