// The receiver's decoding of one datagram, on arbitrary bytes. Checks that a
// datagram is taken whole or not at all, that every decoded message reads its
// arguments as the control handling does, and that int, float and string
// messages survive being encoded and decoded again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ofLog.h"
#include "ofxOscPacketCodec.h"

namespace {

// Aborting is what makes the fuzzer report the input as a failure.
void check(bool condition) {
    if (!condition) std::abort();
}

// True when the message holds only the three types that checkRoundTrip compares by value; a
// message without arguments also passes.
bool plainArguments(const ofxOscMessage& m) {
    for (const auto& arg : m.getArgs())
        if (arg.type != OFXOSC_TYPE_INT32 && arg.type != OFXOSC_TYPE_FLOAT && arg.type != OFXOSC_TYPE_STRING)
            return false;
    return true;
}

void checkIntegerReading(const ofxOscMessage& m) {
    // Goes two places past the last argument: with three arguments, indexes 3 and 4 must read as
    // 0.
    for (size_t i = 0; i < m.getNumArgs() + 2; ++i) {
        const int32_t value = m.getArgAsInt32(i);
        if (i >= m.getNumArgs()) {
            check(value == 0);
            continue;
        }
        const ofxOscArg& arg = m.getArgs()[i];
        if (arg.type == OFXOSC_TYPE_INT32) check(value == int32_t(arg.integer));
        else if (arg.type == OFXOSC_TYPE_FLOAT) {
            const double real = arg.real;
            // A float is cut toward zero, so -3.7 must read as -3. Infinities, NaN and values at
            // or beyond the bound, the largest float below 2^31, are left unchecked, since the
            // cast used here for comparison is undefined outside the int32 range.
            if (std::isfinite(real) && std::fabs(real) < 2147483520.0) check(value == int32_t(std::trunc(real)));
        } else check(value == 0);
    }
}

void checkRoundTrip(const ofxOscMessage& m) {
    // Static to keep 128 KiB off the stack. Old contents do no harm, as only the n bytes just
    // encoded are decoded.
    static char buffer[1 << 17];
    for (bool bundled : {false, true}) {
        const size_t n = ofxOscPacketCodec::encode(m, bundled, buffer, sizeof(buffer));
        if (n == 0) continue;  // too large for one datagram
        std::vector<ofxOscMessage> again;
        check(ofxOscPacketCodec::decode(buffer, n, again));
        check(again.size() == 1);
        check(again[0].getAddress() == m.getAddress());
        check(again[0].getNumArgs() == m.getNumArgs());
        for (size_t i = 0; i < m.getNumArgs(); ++i) {
            const ofxOscArg& a = m.getArgs()[i];
            const ofxOscArg& b = again[0].getArgs()[i];
            check(a.type == b.type);
            if (a.type == OFXOSC_TYPE_INT32) check(a.integer == b.integer);
            // Compared at float precision, which is what the message carries. NaN never equals
            // itself, so two NaNs are accepted as a match.
            if (a.type == OFXOSC_TYPE_FLOAT) check(float(a.real) == float(b.real) || (std::isnan(a.real) && std::isnan(b.real)));
            if (a.type == OFXOSC_TYPE_STRING) check(a.text == b.text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The comma expression runs once, on the first input, and silences the log for the rest of the
    // run.
    static bool quiet = (ofSetLogLevel(OF_LOG_SILENT), true);
    (void)quiet;

    // The sentinel shows what decode does to a list that already has an entry: a refused datagram
    // must leave it alone, and an accepted one adds its messages behind it, which is why the loop
    // below starts at 1.
    std::vector<ofxOscMessage> messages(1, ofxOscMessage("/sentinel"));
    const bool ok = ofxOscPacketCodec::decode(reinterpret_cast<const char*>(data), size, messages);
    if (!ok) {
        check(messages.size() == 1 && messages[0].getAddress() == "/sentinel");
        return 0;
    }
    for (size_t i = 1; i < messages.size(); ++i) {
        checkIntegerReading(messages[i]);
        if (plainArguments(messages[i])) checkRoundTrip(messages[i]);
    }
    return 0;
}
