#pragma once

#include <string>

namespace frameshare {

// A server name as stored: cut at the first NUL and to at most 255 bytes,
// never inside a UTF-8 sequence.
std::string storedName(const std::string& name);

// A shared-memory name ("/frameshare.<uid>.<escaped>", uid the effective
// user's id: servers are per user) for a server name. Letters,
// digits, '-', '_' and '.' stay; every other byte becomes %XX, so no name can
// reach another folder or another prefix. Escaped names that would be long
// for the file system are cut and given a hash of the whole name.
std::string segmentName(const std::string& name);

// Whether a file in /dev/shm belongs to a frame server of this user.
bool isSegmentFile(const std::string& fileName);

}  // namespace frameshare
