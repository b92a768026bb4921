#pragma once
// One camera's part of a take: its queue, its writer thread, its pipeline
//   appsrc ! (to FFV1 or H.264) ! matroskamux ! filesink
// its rows and its counts.
//
// Threads:
// - offer() on the camera's frame thread: a copy into a block of memory used
//   again and again, and a push onto the camera's queue, never a wait; a
//   frame that would take the queue past ofxTakeRecorder::kQueueBytes is
//   dropped and counted;
// - the writer thread takes the queue's frames into the pipeline, waiting
//   for it when it is busy; the pipeline's streaming thread encodes, muxes
//   and writes, and hands each frame's row on as the frame enters the muxer
//   (rowsLock), so the rows are the frames in the file;
// - advance, sync and close on the take's thread; open and begin on the
//   main thread before the feed is armed; counts() on any thread.

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofxTakeBlocks.h"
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

    void offer(const ofxPS3EyeFrame& frame, std::vector<int> controls);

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
    // A frame captured before the start (any thread; the feed's last before
    // it is armed, then those offered early): the frames lost between the
    // newest and the first frame written that were captured after the start
    // (a loaded machine, the take's own start-up, a camera gone dark) are
    // the take's.
    void sawBeforeStart(const ofxTakeRow& row);
    const Setup& setup() const { return settings; }

private:
    // A frame between its camera and the file: its bytes until the writer
    // hands them to the pipeline, then its row until it enters the muxer.
    struct Waiting {
        uint8_t* block = nullptr;
        uint64_t pts = 0;
        ofxTakeRow row;
    };
    static GstPadProbeReturn onMuxerInput(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void rowEntersFile(uint64_t pts);
    void writeFrames();
    void endStream(uint64_t nowNs);
    void fail(const std::string& why);
    void takeBusMessages();

    Setup settings;
    uint64_t frameBytes = 0;
    // Unknown (UINT64_MAX) while the feed is armed: the start instant is
    // taken after, so no frame captured at or after it can miss the take.
    std::atomic<uint64_t> start{UINT64_MAX};
    std::atomic<uint64_t> stop{UINT64_MAX};
    uint64_t lostSinceStart(const ofxTakeRow& first);
    std::mutex beforeLock;
    bool sawBefore = false;     // guarded by beforeLock
    ofxTakeRow beforeStart;     // guarded by beforeLock

    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;  // the appsrc
    GstBus* bus = nullptr;
    std::shared_ptr<ofxTakeBlocks> blocks;
    int videoFd = -1;  // the video file, read-only, for forcing it to the disk
    int rowsFd = -1;

    // The frame thread's view of the stream.
    std::atomic<bool> passedStop{false};
    std::atomic<bool> streamEnding{false};
    std::atomic<uint64_t> dropped{0};

    // The queue to the writer thread.
    std::thread writer;
    std::mutex queueLock;
    std::condition_variable queueWake;
    std::deque<Waiting> queue;       // guarded by queueLock
    bool endAsked = false;           // guarded: end the stream once the queue is empty
    bool quit = false;               // guarded: the writer leaves at once
    std::atomic<uint64_t> queuedBytes{0};

    // The take's thread's.
    uint64_t endedAtNs = 0;
    std::atomic<bool> finished{false};
    mutable std::mutex failureLock;
    std::string failed;

    // Frames in the pipeline, and what became of them.
    mutable std::mutex rowsLock;
    std::deque<Waiting> inPipeline;  // rows only: their bytes are the pipeline's
    std::string pendingRows;         // rows not yet handed to the file
    uint64_t written = 0;
    uint64_t lostBefore = 0;         // lost in the take's earlier streams
    uint64_t streamLostAtStart = 0;  // the lost count the stream had at its first row in the take
    uint64_t lastNumber = 0, lastLost = 0;
    uint64_t firstCapture = 0, lastCapture = 0;
    std::vector<ofxTakeGap> gaps;
};
