#pragma once

// One remote reader: a camera's raw RTSP mount read by GStreamer
// (rtspsrc ! rtpvrawdepay ! appsink) into its newest frame, which a read
// converts to RGBA on the caller's thread. The stream's reference
// timestamps (the sender's NTP-64 header extensions, then its reports) are
// each frame's capture time on the sending machine's wall clock.
//
// Life: open() starts the first connection and waits for its answer. From
// then on the reader keeps itself connected: a stream that ends, fails or
// stays quiet for quietLimit is ended and made again after a pause that
// doubles from firstRetry to longestRetry. Wrong credentials and streams it
// cannot read are never tried again by themselves (a server counts wrong
// passwords): every read then says so, until reopen().
//
// Threads. The caller's thread (one at a time, as frameshare.h says) calls
// open, read, copyNewest, reopen and close; GStreamer's streaming thread
// hands in frames (onSample); the control thread (RtspControl) makes, watches
// and ends the pipeline. What they share is under `lock`, but for the atomics
// `signal` (a private futex that changes with every frame and every change
// of state), `lastActivityNs` and `lastRead`. The control thread holds a reference of
// its own while it has work for the reader, so a close never waits for it.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/gstsdpmessage.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frameshare.h"

namespace frameshare_rtsp {

// Where a URL points, and how to say it without its password.
struct RtspAddress {
    std::string location;  // rtsp://HOST:PORT/PATH, no user name or password
    std::string user, password;
    std::string shown;     // rtsp://USER@HOST:PORT/PATH
    bool thisMachine = false;  // a loopback address: the server's clocks are ours
};

// FS_OK, or FS_ERROR_UNSUPPORTED for anything but an rtsp:// URL with a host.
int parseRtspUrl(const char* url, RtspAddress& out);

class RtspSource : public std::enable_shared_from_this<RtspSource> {
public:
    // A stream that sends nothing this long is taken for gone (a machine off
    // the network, a link down, a server that dropped us): every camera
    // sends several frames a second, and a server drops a receiver that
    // has read nothing for 2 s (ofxRtspServer::stalledClientMs).
    static constexpr std::chrono::milliseconds quietLimit{2000};
    // How often the control thread looks for a quiet stream.
    static constexpr std::chrono::milliseconds watchdogPeriod{250};
    // Pauses before connecting again: short, so a link back after seconds
    // is found at once; at most longestRetry, so a server away for long
    // costs a connection attempt every two seconds.
    static constexpr std::chrono::milliseconds firstRetry{250};
    static constexpr std::chrono::milliseconds longestRetry{2000};
    // rtspsrc's bound on connecting and on each answer (its default is 20 s).
    static constexpr std::chrono::milliseconds answerLimit{2000};

    explicit RtspSource(RtspAddress address);
    ~RtspSource();

    int open(int timeoutMs);
    void close();
    int read(int timeoutMs, void* buffer, std::size_t capacity, fs_frame* frame);
    int copyNewest(void* buffer, std::size_t capacity, fs_frame* frame);
    int status() const;
    int reopen();
    const char* name() const { return address.shown.c_str(); }
    uint64_t frames() const;
    const uint32_t* signalWord() const;
    bool ready() const;

private:
    // What is known of a frame when it arrives.
    struct Facts {
        uint64_t index = 0;  // frames received, from 1
        uint64_t number = 0, lost = 0;
        uint64_t captureRealtimeNs = 0, captureMonotonicNs = 0, arrivedNs = 0;
    };

    // Control thread.
    void start();
    void stop();
    void restartLater();
    void onBus(GstMessage* message);
    void onWatchdog();
    // Streaming threads.
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
    static void onSdp(GstElement* source, GstSDPMessage* sdp, gpointer self);
    void take(GstSample* sample);

    void notify();
    // Copies the newest frame into `buffer` when it is newer than `after`;
    // `copied` is then its index (0: nothing copied).
    int copyIfNewer(uint64_t after, void* buffer, std::size_t capacity, fs_frame* frame, uint64_t& copied);

    const RtspAddress address;

    mutable std::mutex lock;
    GstSample* newest = nullptr;
    Facts newestFacts;
    uint64_t received = 0;
    uint64_t lastCaptureNs = 0;  // of the last frame received, for its numbering
    double sdpPeriodNs = 0;      // from the SDP's a=framerate
    int failure = FS_OK;       // sticky: FS_ERROR_AUTH, FS_ERROR_UNSUPPORTED
    int openingError = FS_OK;  // what ended the first connection, while opening
    bool opening = true;       // open() waits: a failure is its answer, not a reason to retry
    bool described = false;    // the current connection got its SDP
    bool closed = false;

    std::atomic<uint32_t> signal{0};
    std::atomic<int64_t> lastActivityNs{0};  // steady clock

    // Caller's thread (lastRead is also looked at by ready()).
    std::atomic<uint64_t> lastRead{0};
    std::vector<uint8_t> scratch;

    // Control thread.
    GstElement* pipeline = nullptr;
    GSource* busWatch = nullptr;
    GSource* watchdog = nullptr;
    GSource* retry = nullptr;
    std::chrono::milliseconds retryDelay = firstRetry;
};

}  // namespace frameshare_rtsp
