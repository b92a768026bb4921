#pragma once
// One camera's part of a take: its pipeline
//   appsrc ! (to FFV1 or H.264) ! matroskamux ! filesink
// its rows and its counts.
//
// Threads:
// - offer() on the camera's frame thread: a copy into a pooled buffer and a
//   push into appsrc's queue, never a wait; a frame that would take the
//   queue past ofxTakeRecorder::kQueueBytes is dropped and counted;
// - the pipeline's streaming thread (the camera's writer) encodes, muxes and
//   writes, and hands each frame's row on as the frame enters the muxer
//   (rowsLock), so the rows are the frames in the file;
// - advance, sync and close on the take's thread; open and begin on the
//   main thread before the feed is armed; counts() on any thread.

#include <gst/gst.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ofxTakeFiles.h"
#include "ofxTakes.h"

class ofxTakeWriter {
public:
    struct Setup {
        int number = 0;  // the camera's
        int width = 0;
        int height = 0;
        int frameRate = 0;
        ofxTakeFormat format = ofxTakeFormat::Lossless;
        std::string h264Encoder;  // for ofxTakeFormat::H264
        std::string programVersion;
        std::string videoPath;
        std::string rowsPath;
        std::vector<std::string> controlNames;
    };

    ofxTakeWriter() = default;
    ~ofxTakeWriter();
    ofxTakeWriter(const ofxTakeWriter&) = delete;
    ofxTakeWriter& operator=(const ofxTakeWriter&) = delete;

    // Builds and starts the pipeline and opens both files; false, with why.
    bool open(const Setup& setup, std::string& why);
    // The take's instants; before the feed is armed.
    void begin(uint64_t startNs, uint64_t stopNs);
    // An earlier stop instant (any thread).
    void stopAt(uint64_t stopNs);
    uint64_t stopNs() const { return stop.load(); }

    void offer(const ofxTakeFrame& frame, std::vector<int> controls);

    // Ends the stream once the camera's frames have passed the stop, or
    // kStopGraceNs after it, or at once with `now`; then looks for its end.
    void advance(uint64_t nowNs, bool endNow);
    // The stream reached the end of its file, or the pipeline failed.
    bool ended() const { return finished.load(); }
    // What went wrong, "" while nothing did.
    std::string failure() const;
    // Writes the rows so far and forces both files to the disk; on an error
    // the failure is set.
    void sync();
    // Stops the pipeline (the file is closed) and writes the rest of the rows.
    void close();

    struct Counts {
        uint64_t written = 0;
        uint64_t lost = 0;
        uint64_t dropped = 0;
        uint64_t firstCaptureNs = 0;
        uint64_t lastCaptureNs = 0;
        std::vector<ofxTakeGap> gaps;
    };
    Counts counts() const;
    const Setup& setup() const { return settings; }

private:
    struct QueuedRow {
        uint64_t pts = 0;
        ofxTakeRow row;
    };
    static GstPadProbeReturn onMuxerInput(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void rowEntersFile(uint64_t pts);
    void endStream(uint64_t nowNs);
    void fail(const std::string& why);
    void takeBusMessages();

    Setup settings;
    uint64_t frameBytes = 0;
    uint64_t start = 0;  // set before the feed is armed, then only read
    std::atomic<uint64_t> stop{UINT64_MAX};

    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;  // the appsrc
    GstBufferPool* pool = nullptr;
    GstBus* bus = nullptr;
    int videoFd = -1;  // the video file, read-only, for forcing it to the disk
    int rowsFd = -1;

    // The frame thread's view of the stream.
    std::atomic<bool> passedStop{false};
    std::atomic<bool> streamEnding{false};
    std::atomic<uint64_t> dropped{0};

    // The take's thread's.
    uint64_t endedAtNs = 0;
    std::atomic<bool> finished{false};
    mutable std::mutex failureLock;
    std::string failed;

    // Frames on their way through the pipeline, and what became of them.
    mutable std::mutex rowsLock;
    std::deque<QueuedRow> queued;
    std::string pendingRows;  // rows not yet handed to the file
    uint64_t written = 0;
    uint64_t lostBefore = 0;     // lost in the take's earlier streams
    uint64_t streamLostAtStart = 0;  // the lost count the stream had at its first row in the take
    uint64_t lastNumber = 0, lastLost = 0;
    uint64_t firstCapture = 0, lastCapture = 0;
    std::vector<ofxTakeGap> gaps;
};
