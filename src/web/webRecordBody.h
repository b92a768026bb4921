#pragma once

#include <cstddef>
#include <string>

// The body of POST /api/record: {"recording": true} starts a take of every
// camera, {"recording": false} stops it.
//
// Pure function: any thread. Never trusts the bytes: any length, any content.
// True with `recording`; false with `why`, a message for a 400 answer.
bool parseRecordBody(const char* data, size_t length, bool& recording, std::string& why);
