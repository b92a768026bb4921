#pragma once
// One converted camera frame, as the grabber hands it to every way out of the
// camera on the camera's frame thread: the one read-only view of a frame that
// the frame servers, PipeWire, RTSP, the web page and takes all read. The
// pointers are valid during the call only.
//
// Header only, so the ways out (each an addon of its own) can take it without
// linking the grabber.

#include <cstdint>

struct ofxPS3EyeFrame {
    const uint8_t* rgba = nullptr;  // our bit-exact RGBA, rows top to bottom, packed
    int rgbaStride = 0;
    const uint8_t* yuyv = nullptr;  // the camera's own YUYV 4:2:2 bytes, in the driver's ring
    int yuyvStride = 0;
    int width = 0;
    int height = 0;
    int frameRate = 0;  // the camera's frames per second

    uint64_t captureNs = 0;          // CLOCK_MONOTONIC when its first packet arrived: the capture time
    uint64_t captureRealtimeNs = 0;  // the same instant on CLOCK_REALTIME (ns since the epoch)
    uint64_t number = 0;  // the camera's frame number since its stream started, from 1; gaps are lost frames
    uint64_t lost = 0;    // frames of this stream lost so far (damaged, skipped, or not converted in time)
    // The driver's hand-over count: from 1 for the camera's whole life, never
    // restarting (unlike `number`), so it orders frames across re-plugs.
    uint64_t sequence = 0;
    uint64_t completedNs = 0;  // CLOCK_MONOTONIC when its last packet arrived
    // Its way through the program, on CLOCK_MONOTONIC, for measuring latency:
    // the transfer with its last packet handed back by libusb, the frame
    // thread woken for it, its conversion done.
    uint64_t reapedNs = 0;
    uint64_t awakeNs = 0;
    uint64_t convertedNs = 0;

    // Whether `yuyv` still holds this frame: the driver reuses its ring's
    // slots, so a way out that copies the bytes asks afterwards and drops the
    // copy when they changed under it. Always true for a frame whose bytes
    // cannot change (no check given).
    bool isYuyvIntact() const { return !intactCheck || intactCheck(intactOwner, sequence); }
    bool (*intactCheck)(const void* owner, uint64_t sequence) = nullptr;
    const void* intactOwner = nullptr;
};
