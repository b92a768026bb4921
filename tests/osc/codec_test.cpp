// The encoder's bytes for every argument type, as OSC 1.0 lays them out:
// big-endian numbers, NUL-padded strings and blobs on four-byte boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OscWire.h"
#include "ofxOscPacketCodec.h"

namespace {

using namespace wire;

// High word first; the second cast keeps just the low 32 bits.
Bytes u64(uint64_t v) { return i32(static_cast<int32_t>(v >> 32)) + i32(static_cast<int32_t>(v)); }

// Integers, chars, colours, MIDI messages and time tags all travel in the integer field, and both
// float types in real; the type alone tells the encoder which field to read.
ofxOscArg arg(ofxOscArgType type, int64_t integer = 0, double real = 0, std::string text = "",
              std::vector<char> blob = {}) {
    ofxOscArg a;
    a.type = type;
    a.integer = integer;
    a.real = real;
    a.text = std::move(text);
    a.blob = std::move(blob);
    return a;
}

// The tag is given without its comma, which wire::message() adds. The data holds just the argument
// bytes that follow the tags.
struct TypeCase {
    const char* what;
    ofxOscArg argument;
    const char* tag;
    Bytes data;
};

// The encoder's return value is used as the length, so a refusal, which returns 0, shows up as an
// empty string.
Bytes encode(const ofxOscMessage& m, bool bundled, size_t capacity = 4096) {
    std::vector<char> buffer(capacity);
    return Bytes(buffer.data(), ofxOscPacketCodec::encode(m, bundled, buffer.data(), buffer.size()));
}

TEST(Codec, EachArgumentTypeIsWrittenAsOscLaysItOut) {
    // The double's bits are copied out with memcpy so that the expected bytes do not come from the
    // codec.
    const double half = 0.5;
    uint64_t halfBits;
    std::memcpy(&halfBits, &half, 8);
    // Worked sizes: the five-byte blob is a size word, 5 bytes and 3 of padding. The char 0xE9 is
    // 233, which as a signed byte is 233 - 256 = -23 and is sent as a full int32.
    const std::vector<TypeCase> cases = {
        {"int32", arg(OFXOSC_TYPE_INT32, -2), "i", i32(-2)},
        {"int64", arg(OFXOSC_TYPE_INT64, -3), "h", u64(static_cast<uint64_t>(-3))},
        {"float", arg(OFXOSC_TYPE_FLOAT, 0, 0.5), "f", f32(0.5f)},
        {"double", arg(OFXOSC_TYPE_DOUBLE, 0, 0.5), "d", u64(halfBits)},
        {"string cut at its first NUL", arg(OFXOSC_TYPE_STRING, 0, 0, std::string("ab\0cd", 5)), "s", str("ab")},
        {"string of four fills a word and a NUL word", arg(OFXOSC_TYPE_STRING, 0, 0, "abcd"), "s", str("abcd")},
        {"symbol", arg(OFXOSC_TYPE_SYMBOL, 0, 0, "sym"), "S", str("sym")},
        {"char, signed on every system", arg(OFXOSC_TYPE_CHAR, 0xE9), "c", i32(-23)},
        {"blob padded", arg(OFXOSC_TYPE_BLOB, 0, 0, "", {1, 2, 3, 4, 5}), "b",
         i32(5) + Bytes("\1\2\3\4\5\0\0\0", 8)},
        {"empty blob", arg(OFXOSC_TYPE_BLOB), "b", i32(0)},
        {"colour", arg(OFXOSC_TYPE_RGBA_COLOR, 0x11223344), "r", i32(0x11223344)},
        {"MIDI message", arg(OFXOSC_TYPE_MIDI_MESSAGE, 0x00903C7F), "m", i32(0x00903C7F)},
        {"time tag", arg(OFXOSC_TYPE_TIMETAG, 0x0102030405060708), "t", u64(0x0102030405060708)},
        {"true, false, nil, impulse and array marks carry no data", arg(OFXOSC_TYPE_TRUE), "T", ""},
        {"false", arg(OFXOSC_TYPE_FALSE), "F", ""},
        {"nil", arg(OFXOSC_TYPE_NONE), "N", ""},
        {"impulse", arg(OFXOSC_TYPE_TRIGGER), "I", ""},
        {"array begin", arg(OFXOSC_TYPE_ARRAY_BEGIN), "[", ""},
        {"array end", arg(OFXOSC_TYPE_ARRAY_END), "]", ""},
        {"an unknown type goes as nil", arg(OFXOSC_TYPE_INDEXOUTOFBOUNDS), "N", ""},
    };
    // Every case is encoded twice, as a bare message and inside a bundle with time tag 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ofxOscMessage m("/a");
        m.addArg(c.argument);
        EXPECT_EQ(encode(m, false), message("/a", c.tag, c.data));
        EXPECT_EQ(encode(m, true), bundle({message("/a", c.tag, c.data)}, 1));
    }
}

TEST(Codec, APacketThatDoesNotFitIsNotWritten) {
    ofxOscMessage m("/1/gain");
    m.addIntArg(30);
    // 36 bytes: a 16-byte bundle header, a 4-byte size, 8 for the address, 4 for the tags and 4
    // for the integer. An exact fit must succeed.
    const Bytes whole = bundle({message("/1/gain", "i", i32(30))}, 1);
    EXPECT_EQ(encode(m, true, whole.size()), whole);
    // One byte short, room for the bundle header alone, a cut inside the header, and nothing: no
    // partial packet may be reported for any of them.
    for (size_t capacity : {whole.size() - 1, size_t(16), size_t(4), size_t(0)}) {
        SCOPED_TRACE(capacity);
        EXPECT_EQ(encode(m, true, capacity), "");
    }
    // A null buffer yields 0 even though a capacity of 64 is claimed.
    EXPECT_EQ(ofxOscPacketCodec::encode(m, false, nullptr, 64), 0u);
}

// This checks the encoder against the decoder, so an error mirrored in both would pass here; the
// byte comparisons above cover that. The three-byte blob also shows that its padding byte is not
// read back as data.
TEST(Codec, WhatIsWrittenReadsBack) {
    ofxOscMessage m("/mixed");
    m.addIntArg(-7);
    m.addFloatArg(1.25f);
    m.addStringArg("text");
    m.addArg(arg(OFXOSC_TYPE_BLOB, 0, 0, "", {9, 8, 7}));
    m.addBoolArg(true);
    const Bytes packet = encode(m, true);
    std::vector<ofxOscMessage> read;
    ASSERT_TRUE(ofxOscPacketCodec::decode(packet.data(), packet.size(), read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].getAddress(), "/mixed");
    ASSERT_EQ(read[0].getNumArgs(), 5u);
    EXPECT_EQ(read[0].getArgAsInt32(0), -7);
    EXPECT_EQ(read[0].getArgAsFloat(1), 1.25f);
    EXPECT_EQ(read[0].getArgAsString(2), "text");
    EXPECT_EQ(read[0].getArgs()[3].blob, std::vector<char>({9, 8, 7}));
    // A bool has no type of its own: true is stored as the tag T, without data.
    EXPECT_EQ(read[0].getArgs()[4].type, OFXOSC_TYPE_TRUE);
}

}  // namespace
