#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "camControls.h"

// The body of POST /api/cameras/N/controls: a JSON object of control names
// (the wire names of camControls) and values, numbers or true/false. Values
// are clamped to the control's range; a switch is on for any non-zero value.
//
// Pure function: any thread. Never trusts the bytes: any length, any content.
struct webControlChange {
    const camControl* control;
    int value;
};

// True with the changes in the body's order; false with `why`, a message
// for a 400 answer (malformed JSON, not an object, an unknown control, a
// value that is neither a number nor true/false).
bool parseControlsBody(const char* data, size_t length, std::vector<webControlChange>& changes, std::string& why);
