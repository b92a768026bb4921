#pragma once
// The bounds of the web page's connections (see webConnections.h), with
// their reasons; a test may give smaller ones.
//
// Plain values: any thread.

#include <cstddef>
#include <cstdint>

struct webConnectionLimits {
    // The process has 1024 descriptors by default, and the cameras, PipeWire,
    // RTSP and the window need some hundred: a quarter for the page.
    size_t connections = 256;
    // A browser opens at most 6 connections per host, plus its pages'
    // WebSockets and previews; on loopback every local program is one peer.
    size_t perPeer = 64;
    // Longer than a browser keeps a connection it opened ahead and has not
    // used (Chromium: 10 s), so none is closed as it starts being used; a
    // request here is at most a few KiB, sent in milliseconds.
    uint64_t requestReadNs = 15ull * 1000 * 1000 * 1000;
    // A peer that acknowledges none of the bytes waiting for it this long
    // (a page frozen, a client that never reads) is given up.
    uint64_t sendStallNs = 30ull * 1000 * 1000 * 1000;
};
