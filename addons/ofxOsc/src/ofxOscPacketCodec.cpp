#include "ofxOscPacketCodec.h"

#include <cstdint>
#include <cstring>
#include <string>


namespace {

// Reading walks the bytes itself, with every size checked against the end of
// the datagram: oscpack's reader trusts sizes it should check and can read
// past a lying packet. Writing is ours too: oscpack's writer takes its 32-bit
// integer to be a long wherever the system is not x86, where a long has 64
// bits (arm64), and then fails its own size check on every packet.
class PacketReader {
public:
    PacketReader(const char* p, const char* end) : p(p), end(end) {}

    bool atEnd() const { return p == end; }
    const char* position() const { return p; }

    bool skip(size_t n) {
        if (n > size_t(end - p)) return false;
        p += n;
        return true;
    }
    bool u32(uint32_t& v) {
        if (!skip(4)) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(p - 4);
        v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    }
    bool u64(uint64_t& v) {
        uint32_t high, low;
        if (!u32(high) || !u32(low)) return false;
        v = uint64_t(high) << 32 | low;
        return true;
    }
    // A NUL-terminated string padded to a multiple of four bytes.
    bool string(std::string& text) {
        const void* nul = std::memchr(p, '\0', size_t(end - p));
        if (!nul) return false;
        const size_t used = size_t(static_cast<const char*>(nul) - p);
        text.assign(p, used);
        return skip((used + 4) & ~size_t(3));
    }

private:
    const char* p;
    const char* end;
};

// Bundles nest; a datagram cannot usefully hold more levels than this.
const int maxBundleDepth = 64;

bool readArgument(PacketReader& in, char tag, ofxOscArg& arg) {
    arg.type = static_cast<ofxOscArgType>(tag);
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    switch (tag) {
        case 'i': case 'c': case 'r': case 'm':
            if (!in.u32(u32)) return false;
            arg.integer = tag == 'i' ? int64_t(int32_t(u32)) : tag == 'c' ? int64_t(static_cast<signed char>(u32)) : int64_t(u32);
            return true;
        case 'f': {
            if (!in.u32(u32)) return false;
            float f;
            std::memcpy(&f, &u32, sizeof(f));
            arg.real = f;
            return true;
        }
        case 'h': case 't':
            if (!in.u64(u64)) return false;
            arg.integer = int64_t(u64);
            return true;
        case 'd': {
            if (!in.u64(u64)) return false;
            double d;
            std::memcpy(&d, &u64, sizeof(d));
            arg.real = d;
            return true;
        }
        case 's': case 'S':
            return in.string(arg.text);
        case 'b': {
            if (!in.u32(u32)) return false;
            const char* data = in.position();
            if (!in.skip((size_t(u32) + 3) & ~size_t(3))) return false;
            arg.blob.assign(data, data + u32);
            return true;
        }
        case 'T': case 'F': case 'N': case 'I': case '[': case ']':
            return true;
        default:
            return false;
    }
}

bool readMessage(PacketReader in, std::vector<ofxOscMessage>& out) {
    std::string address;
    if (in.atEnd() || *in.position() != '/' || !in.string(address)) return false;
    ofxOscMessage message(address);
    if (!in.atEnd()) {  // a message without type tags has no arguments
        std::string tags;
        if (*in.position() != ',' || !in.string(tags)) return false;
        for (size_t i = 1; i < tags.size(); ++i) {
            ofxOscArg arg;
            if (!readArgument(in, tags[i], arg)) return false;
            message.addArg(arg);
        }
        if (!in.atEnd()) return false;
    }
    out.push_back(std::move(message));
    return true;
}

bool readPacket(const char* p, const char* end, int depth, std::vector<ofxOscMessage>& out) {
    const size_t size = size_t(end - p);
    if (size == 0 || size % 4 != 0) return false;
    if (size < 16 || std::memcmp(p, "#bundle", 8) != 0) return readMessage(PacketReader(p, end), out);
    if (depth >= maxBundleDepth) return false;
    PacketReader in(p + 16, end);  // time tags are ignored
    while (!in.atEnd()) {
        uint32_t length = 0;
        if (!in.u32(length) || length == 0) return false;
        const char* element = in.position();
        if (!in.skip(length)) return false;
        if (!readPacket(element, element + length, depth + 1, out)) return false;
    }
    return true;
}

// Appends OSC's big-endian, four-byte-aligned forms; remembers when the
// buffer ran out instead of writing past it.
class PacketWriter {
public:
    PacketWriter(char* buffer, size_t capacity) : buffer(buffer), capacity(capacity) {}

    bool fits() const { return !overflowed; }
    size_t size() const { return used; }

    void bytes(const void* data, size_t n) {
        if (overflowed || n > capacity - used) {
            overflowed = true;
            return;
        }
        if (n) std::memcpy(buffer + used, data, n);
        used += n;
    }
    void pad() {
        static const char zeros[4] = {};
        bytes(zeros, (4 - used % 4) % 4);
    }
    void u32(uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    // Up to the first NUL, which ends it, padded with NULs to four bytes.
    void string(const std::string& text) {
        bytes(text.c_str(), std::strlen(text.c_str()) + 1);
        pad();
    }
    // Where a later size is written; the size of what follows it, in bytes.
    size_t reserveSize() {
        const size_t at = used;
        u32(0);
        return at;
    }
    void fillSize(size_t at) {
        if (overflowed) return;
        const size_t end = used;
        used = at;
        u32(static_cast<uint32_t>(end - at - 4));
        used = end;
    }

private:
    char* buffer;
    size_t capacity;
    size_t used = 0;
    bool overflowed = false;
};

void writeArg(PacketWriter& out, const ofxOscArg& arg) {
    switch (arg.type) {
        // A char goes as a signed byte widened to 32 bits, on every system.
        case OFXOSC_TYPE_CHAR: out.u32(static_cast<uint32_t>(int32_t(static_cast<signed char>(arg.integer)))); break;
        case OFXOSC_TYPE_INT32: out.u32(static_cast<uint32_t>(static_cast<int32_t>(arg.integer))); break;
        case OFXOSC_TYPE_RGBA_COLOR:
        case OFXOSC_TYPE_MIDI_MESSAGE: out.u32(static_cast<uint32_t>(arg.integer)); break;
        case OFXOSC_TYPE_INT64:
        case OFXOSC_TYPE_TIMETAG: out.u64(static_cast<uint64_t>(arg.integer)); break;
        case OFXOSC_TYPE_FLOAT: {
            const float value = static_cast<float>(arg.real);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            out.u32(bits);
            break;
        }
        case OFXOSC_TYPE_DOUBLE: {
            uint64_t bits;
            std::memcpy(&bits, &arg.real, 8);
            out.u64(bits);
            break;
        }
        case OFXOSC_TYPE_STRING:
        case OFXOSC_TYPE_SYMBOL: out.string(arg.text); break;
        case OFXOSC_TYPE_BLOB:
            out.u32(static_cast<uint32_t>(arg.blob.size()));
            out.bytes(arg.blob.data(), arg.blob.size());
            out.pad();
            break;
        default: break;  // T, F, N, I, [ and ] are their type tag alone
    }
}

// The tag an argument is sent under: an unknown type goes as nil.
char typeTag(const ofxOscArg& arg) {
    switch (arg.type) {
        case OFXOSC_TYPE_INT32: case OFXOSC_TYPE_INT64: case OFXOSC_TYPE_CHAR: case OFXOSC_TYPE_RGBA_COLOR:
        case OFXOSC_TYPE_MIDI_MESSAGE: case OFXOSC_TYPE_TIMETAG: case OFXOSC_TYPE_FLOAT: case OFXOSC_TYPE_DOUBLE:
        case OFXOSC_TYPE_STRING: case OFXOSC_TYPE_SYMBOL: case OFXOSC_TYPE_BLOB: case OFXOSC_TYPE_TRUE:
        case OFXOSC_TYPE_FALSE: case OFXOSC_TYPE_TRIGGER: case OFXOSC_TYPE_ARRAY_BEGIN: case OFXOSC_TYPE_ARRAY_END:
            return arg.type;
        default: return OFXOSC_TYPE_NONE;
    }
}

void writeMessage(PacketWriter& out, const ofxOscMessage& message) {
    out.string(message.getAddress());
    std::string tags = ",";
    for (const auto& arg : message.getArgs()) tags += typeTag(arg);
    out.string(tags);
    for (const auto& arg : message.getArgs()) writeArg(out, arg);
}

}  // namespace

namespace ofxOscPacketCodec {

bool decode(const char* data, std::size_t size, std::vector<ofxOscMessage>& out) {
    std::vector<ofxOscMessage> found;
    if (!data || !readPacket(data, data + size, 0, found)) return false;
    for (auto& message : found) out.push_back(std::move(message));
    return true;
}

std::size_t encode(const ofxOscMessage& message, bool wrapInBundle, char* buffer, std::size_t capacity) {
    PacketWriter out(buffer, buffer ? capacity : 0);
    if (wrapInBundle) {
        out.string("#bundle");
        out.u64(1);  // immediately
        const size_t size = out.reserveSize();
        writeMessage(out, message);
        out.fillSize(size);
    } else {
        writeMessage(out, message);
    }
    return out.fits() ? out.size() : 0;
}

}  // namespace ofxOscPacketCodec
