/*
 * Stores an OSC message's address and typed arguments and converts them when read. Each getArgAs
 * function fetches its argument through argFor(), which reports a bad index, then converts by the
 * stored type or reports a mismatch and returns a zero or empty result. The add functions append
 * through addTyped() and fill in the value slot that belongs to the type.
 */
#include "ofxOscMessage.h"

#include "ofLog.h"

namespace {
const char* module = "ofxOscMessage";

// A peer sends the same odd message again and again, up to thousands a
// frame: each kind of complaint is told once, then with a count at most once
// a minute.
ofLogRepeatLimiter& repeats() {
    // One limiter serves all messages, so repeats are counted across them.
    static ofLogRepeatLimiter limiter;
    return limiter;
}

void logWrongType(const char* reader, std::size_t index, ofxOscArgType type, const char* result) {
    // The key holds only the reader's name, so mismatches at other indexes or with other types
    // count as the same complaint.
    if (auto r = repeats().admit(std::string(reader) + " type"))
        ofLogError(module) << reader << "(): argument " << index << " has type '" << static_cast<char>(type)
                           << "', reading " << result << r;
}
}  // namespace

void ofxOscMessage::clear() {
    address.clear();
    args.clear();
}

void ofxOscMessage::setAddress(const std::string& newAddress) { address = newAddress; }

ofxOscArgType ofxOscMessage::getArgType(std::size_t index) const {
    // Logs nothing, so callers can probe an index without causing an error.
    return index < args.size() ? args[index].type : OFXOSC_TYPE_INDEXOUTOFBOUNDS;
}

const ofxOscArg* ofxOscMessage::argFor(std::size_t index, const char* reader) const {
    if (index < args.size()) return &args[index];
    if (auto r = repeats().admit(std::string(reader) + " index"))
        ofLogError(module) << reader << "(): index " << index << " out of bounds (" << args.size()
                           << " arguments) in " << address << ", reading 0" << r;
    return nullptr;
}

int32_t ofxOscMessage::getArgAsInt32(std::size_t index) const {
    const ofxOscArg* arg = argFor(index, "getArgAsInt32");
    if (!arg) return 0;
    if (arg->type == OFXOSC_TYPE_INT32) return static_cast<int32_t>(arg->integer);
    if (arg->type == OFXOSC_TYPE_FLOAT) {
        if (auto r = repeats().admit("getArgAsInt32 float"))
            ofLogWarning(module) << "getArgAsInt32(): argument " << index << " is a float32, truncating it" << r;
        // The lower limit below is the first float under -2^31, so -2147483648 itself still
        // reaches the cast. NaN fails that comparison too and gives 0.
        const float value = static_cast<float>(arg->real);
        // Outside int32 (or NaN) the cast would be undefined; the nearest end is what a reader expects.
        if (!(value > -2147483904.0f)) return value != value ? 0 : INT32_MIN;
        // 2147483648 is the first float above INT32_MAX; the float before it, 2147483520, still
        // casts. In range, -3.9 becomes -3.
        if (value >= 2147483648.0f) return INT32_MAX;
        return static_cast<int32_t>(value);
    }
    logWrongType("getArgAsInt32", index, arg->type, "0");
    return 0;
}

float ofxOscMessage::getArgAsFloat(std::size_t index) const {
    const ofxOscArg* arg = argFor(index, "getArgAsFloat");
    if (!arg) return 0;
    if (arg->type == OFXOSC_TYPE_FLOAT) return static_cast<float>(arg->real);
    // Integers beyond 2^24 may be rounded: 16777217 reads as 16777216.
    if (arg->type == OFXOSC_TYPE_INT32) return static_cast<float>(arg->integer);
    logWrongType("getArgAsFloat", index, arg->type, "0");
    return 0;
}

std::string ofxOscMessage::getArgAsString(std::size_t index) const {
    const ofxOscArg* arg = argFor(index, "getArgAsString");
    if (!arg) return "";
    if (arg->type == OFXOSC_TYPE_STRING || arg->type == OFXOSC_TYPE_SYMBOL) return arg->text;
    logWrongType("getArgAsString", index, arg->type, "\"\"");
    return "";
}

void ofxOscMessage::addIntArg(int32_t value) { addTyped(OFXOSC_TYPE_INT32).integer = value; }

void ofxOscMessage::addFloatArg(float value) { addTyped(OFXOSC_TYPE_FLOAT).real = value; }

void ofxOscMessage::addStringArg(const std::string& value) { addTyped(OFXOSC_TYPE_STRING).text = value; }

// The tag alone carries the value; integer stays 0, so getArgAsInt32() reports a mismatch even for
// true.
void ofxOscMessage::addBoolArg(bool value) { addTyped(value ? OFXOSC_TYPE_TRUE : OFXOSC_TYPE_FALSE); }

ofxOscArg& ofxOscMessage::addTyped(ofxOscArgType type) {
    args.emplace_back();
    args.back().type = type;
    // The reference holds only until args next grows, so callers assign through it at once.
    return args.back();
}
