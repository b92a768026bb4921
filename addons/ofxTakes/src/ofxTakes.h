#pragma once
// Takes: every camera recorded at once, lined up by capture time, on GStreamer
// (appsrc ! ... ! matroskamux ! filesink, one pipeline per camera).
//
// A take has one start and one stop instant on the capture clock
// (CLOCK_MONOTONIC). A camera's first frame in it is its first captured at or
// after the start, its last the last captured before the stop. Each take is a
// folder named by its local start time (YYYY-MM-DD_HH-MM-SS, then _2, _3 ...
// within one second) holding take.json and, per camera N, cameraN.mkv (its
// frames, each stamped with its capture time less the take's start) and
// cameraN.csv (a row per frame written: its index in the file, the camera's
// number, its capture on both clocks, its lost count, the controls in force).
//
// Threads:
// - ofxTakeFeed::offer runs on a camera's frame thread and never waits for an
//   encoder or the disk, nor makes a system call: it copies the frame into a
//   block of memory used again and again and queues it, or counts it as
//   dropped when the camera's queue is full (kQueueBytes);
// - each camera's writer thread takes its queue into its pipeline, which
//   encodes, muxes and writes on GStreamer's streaming thread;
// - the take's own thread ends the cameras' streams at the stop, writes the
//   rows and forces files and rows to the disk once a second, says each
//   failure and, at the end, writes take.json;
// - start, stop, update, finish and setControls are the main thread's;
//   status() may be called from any thread.
// A failure to write (a full disk, a folder that went away) stops the take:
// every file is closed, readable up to what was written, and one line says
// why; the cameras never notice.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxPS3EyeFrame.h"

enum class ofxTakeFormat {
    Lossless,  // FFV1 holding the camera's YUYV 4:2:2 exactly
    H264,      // H.264 with the RTSP server's encoder settings, for long takes
};

// "lossless" or "h264"; false for anything else.
bool ofxTakeParseFormat(const std::string& text, ofxTakeFormat& format);
const char* ofxTakeFormatName(ofxTakeFormat format);

class ofxTakeWriter;

// Where one camera's frames enter the takes: made with the camera, kept for
// its life, armed while a take records the camera.
class ofxTakeFeed {
public:
    // Frame thread: the frame goes into the take when it belongs there.
    void offer(const ofxPS3EyeFrame& frame);
    // Main thread: the controls in force, in the order of the take's
    // controlNames, stamped on every frame's row from now on.
    void setControls(std::vector<int> values);

    // The recorder's (main thread).
    void arm(std::shared_ptr<ofxTakeWriter> writer);
    void disarm();

private:
    std::mutex lock;  // held only to copy what is below
    std::shared_ptr<ofxTakeWriter> writer;
    std::vector<int> controls;
    // The newest frame offered, armed or not: a writer armed now learns the
    // last frame before its take (a camera that then goes dark has lost
    // what it misses from the start on).
    bool offered = false;
    uint64_t lastNumber = 0, lastCaptureNs = 0, lastLost = 0;
};

// A camera as a take starts with it.
struct ofxTakeCamera {
    int number = 0;         // N of "Camera N Output"
    std::string name;       // "Camera N Output"
    std::string place;      // "bus 1 port 2"
    int width = 0;
    int height = 0;
    int frameRate = 0;
    std::vector<int> controls;  // at the start, in the order of controlNames
    std::shared_ptr<ofxTakeFeed> feed;
};

struct ofxTakeOptions {
    std::string folder;  // where the takes' folders go; made when missing
    ofxTakeFormat format = ofxTakeFormat::Lossless;
    std::string programVersion;             // for take.json
    std::vector<std::string> controlNames;  // the CSV's columns after the first five
};

struct ofxTakeStatus {
    bool running = false;  // from start() until every file of the take is closed
    std::string folder;    // the take's folder
    double seconds = 0;    // from the start to now, or to the stop once it has passed
    uint64_t bytes = 0;    // in the take's files
    struct Camera {
        int number = 0;
        uint64_t written = 0;  // frames in its file
        uint64_t lost = 0;     // by the camera during the take
        uint64_t dropped = 0;  // by the recorder: gaps in `number` without a rise in `lost`
    };
    std::vector<Camera> cameras;
};

class ofxTakeRecorder {
public:
    // Each camera's queue between its frame thread and its writer: 48 MB is
    // 1.3 s of a 640 x 480 camera at 60 frames a second (36.9 MB/s of YUYV)
    // and 1.7 s of one at 320 x 240 and 187 (28.7 MB/s), enough to ride out
    // a disk that stalls for a second (a journal commit, a USB stick's
    // erase) while four cameras hold at most 192 MB.
    static constexpr uint64_t kQueueBytes = 48ull << 20;
    // After the stop, how long a camera's last frames may still be on their
    // way: a frame older than the driver's ring (16 frames, 267 ms at 60
    // frames a second) is lost anyway; a camera that sends nothing (unplugged,
    // stalled) ends its part of the take then.
    static constexpr uint64_t kStopGraceNs = 1000000000ull;
    // Files and rows are forced to the disk this often, so a power cut loses
    // at most about this much of a take.
    static constexpr uint64_t kSyncPeriodNs = 1000000000ull;

    explicit ofxTakeRecorder(ofxTakeOptions options);
    ~ofxTakeRecorder();  // finish()
    ofxTakeRecorder(const ofxTakeRecorder&) = delete;
    ofxTakeRecorder& operator=(const ofxTakeRecorder&) = delete;

    // Whether this build records at all (it needs GStreamer).
    static bool available();

    // Starts a take of these cameras now, for lengthNs (0: until stop()).
    // False, with why, when it cannot: a take runs, no camera, a folder that
    // cannot be made, a GStreamer element missing.
    bool start(const std::vector<ofxTakeCamera>& cameras, uint64_t lengthNs, std::string& why);
    // The stop instant is now; the take ends once every camera's frames
    // before it are written (at most kStopGraceNs later). Returns at once.
    void stop();
    // Each frame of the main thread: collects a take that has ended.
    void update();
    // Stops now and waits until every file is closed: for the program's end,
    // once the cameras' frame threads have stopped (no frame is on its way).
    void finish();

    bool isRunning() const;
    ofxTakeStatus status() const;

    struct Take;

private:
    const ofxTakeOptions options;
    // The take under way until its files are closed, shared with its own
    // thread; the lock guards the pointer, for status() on any thread.
    mutable std::mutex takeLock;
    std::shared_ptr<Take> take;
    std::shared_ptr<Take> current() const;
};
