#pragma once

// What lies under a server's name, looked at without trusting it. Every
// account may create files in /dev/shm, so under a name there may be another
// account's file, a FIFO (whose plain open waits for a writer), a folder, a
// link or a socket as well as a segment. A segment is opened without blocking
// and without following a link, and used only when it is a regular file of
// this user's holding at least a header. Even then its owner can cut it short
// at any moment, so it is read only through its descriptor (pread), which
// gives a short read past the end where a load from a mapping of it would
// raise SIGBUS. Any thread may call these.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "FrameShareLayout.h"

namespace frameshare {

struct SegmentFile {
    enum class Kind {
        segment,   // a regular file of this user's, at least a header long
        missing,   // nothing there
        tooShort,  // a regular file of this user's, shorter than a header
        notOurs,   // another account's, or not a regular file: left alone
        unreadable,  // could not be looked at (error says why)
    };
    Kind kind = Kind::missing;
    int fd = -1;  // open for reading when kind is segment; the caller closes it
    int error = 0;  // errno, when unreadable
};

// `segmentName` as segmentName() makes it ("/frameshare.<uid>.<escaped>").
SegmentFile openSegmentFile(const std::string& segmentName);

// The file a segment name stands for ("/dev/shm/frameshare.<uid>.<escaped>").
std::string segmentPath(const std::string& segmentName);

// What lies at a path, for people: "a FIFO of the account nobody". Empty
// when nothing does.
std::string describeOccupant(const std::string& path);

// Exactly `bytes` from `offset`; false when the file ends before (it was cut
// short) or cannot be read.
bool readExactly(int fd, void* buffer, std::size_t bytes, uint64_t offset);

// The file's current size; false when it cannot be told.
bool fileBytes(int fd, uint64_t& bytes);

// The header's fields as they are now, read through the descriptor (not one
// atomic snapshot: fields a server writes meanwhile may mix old and new);
// false when the file no longer holds them.
bool readHeader(int fd, Header& copy);

// A header of this layout, completely written by its server.
bool isServerHeader(const Header& h);
// ...of a server still live: not closed, its process running.
bool isLiveServer(const Header& h);

}  // namespace frameshare
