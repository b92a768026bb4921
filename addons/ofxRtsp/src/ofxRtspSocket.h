#pragma once
// What the kernel says of a TCP connection's sending side: the bytes its
// peer has acknowledged so far, and the bytes still waiting (unsent, or
// sent and not yet acknowledged). A peer that stopped reading acknowledges
// nothing more while bytes wait for it.
//
// Pure over a descriptor: any thread.

#include <cstdint>

struct ofxRtspSocketProgress {
    uint64_t acknowledged = 0;
    int waiting = 0;
};

// False when `fd` is no TCP socket or the kernel gives no acknowledged count
// (before Linux 4.1).
bool ofxRtspReadSocketProgress(int fd, ofxRtspSocketProgress& progress);
