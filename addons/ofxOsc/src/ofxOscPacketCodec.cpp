#include "ofxOscPacketCodec.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <oscpack/osc/OscOutboundPacketStream.h>

namespace {

// Reading walks the bytes itself, with every size checked against the end of
// the datagram: oscpack's reader trusts sizes it should check and can read
// past a lying packet, so it only ever writes.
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
            arg.integer = tag == 'i' ? int64_t(int32_t(u32)) : tag == 'c' ? int64_t(char(u32)) : int64_t(u32);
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

void addArg(osc::OutboundPacketStream& stream, const ofxOscArg& arg) {
    switch (arg.type) {
        case OFXOSC_TYPE_INT32: stream << static_cast<osc::int32>(arg.integer); break;
        case OFXOSC_TYPE_INT64: stream << static_cast<osc::int64>(arg.integer); break;
        case OFXOSC_TYPE_CHAR: stream << static_cast<char>(arg.integer); break;
        case OFXOSC_TYPE_RGBA_COLOR: stream << osc::RgbaColor(static_cast<osc::uint32>(arg.integer)); break;
        case OFXOSC_TYPE_MIDI_MESSAGE: stream << osc::MidiMessage(static_cast<osc::uint32>(arg.integer)); break;
        case OFXOSC_TYPE_TIMETAG: stream << osc::TimeTag(static_cast<osc::uint64>(arg.integer)); break;
        case OFXOSC_TYPE_FLOAT: stream << static_cast<float>(arg.real); break;
        case OFXOSC_TYPE_DOUBLE: stream << arg.real; break;
        case OFXOSC_TYPE_STRING: stream << arg.text.c_str(); break;
        case OFXOSC_TYPE_SYMBOL: stream << osc::Symbol(arg.text.c_str()); break;
        case OFXOSC_TYPE_BLOB:
            stream << osc::Blob(arg.blob.data(), static_cast<osc::osc_bundle_element_size_t>(arg.blob.size()));
            break;
        case OFXOSC_TYPE_TRUE: stream << true; break;
        case OFXOSC_TYPE_FALSE: stream << false; break;
        case OFXOSC_TYPE_TRIGGER: stream << osc::Infinitum; break;
        case OFXOSC_TYPE_ARRAY_BEGIN: stream << osc::BeginArray; break;
        case OFXOSC_TYPE_ARRAY_END: stream << osc::EndArray; break;
        default: stream << osc::OscNil; break;
    }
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
    try {
        osc::OutboundPacketStream stream(buffer, capacity);
        if (wrapInBundle) stream << osc::BeginBundle(1);
        stream << osc::BeginMessage(message.getAddress().c_str());
        for (const auto& arg : message.getArgs()) addArg(stream, arg);
        stream << osc::EndMessage;
        if (wrapInBundle) stream << osc::EndBundle;
        return stream.Size();
    } catch (const osc::Exception&) {
        return 0;
    }
}

}  // namespace ofxOscPacketCodec
