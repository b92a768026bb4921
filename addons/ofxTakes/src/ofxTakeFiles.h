#pragma once
// What a take's files say, and how they are put on the disk: the take's
// folder and its name, the rows of cameraN.csv, take.json.
//
// Plain functions of their arguments; any thread.

#include <cstdint>
#include <string>
#include <vector>

// A monotonic instant and the same instant on the wall clock.
struct ofxTakeInstant {
    uint64_t monotonicNs = 0;
    uint64_t realtimeNs = 0;
};
ofxTakeInstant ofxTakeNow();
uint64_t ofxTakeMonotonicNs();
// A recent CLOCK_MONOTONIC instant on CLOCK_REALTIME, by the clocks' offset now.
ofxTakeInstant ofxTakeInstantAt(uint64_t monotonicNs);

// "YYYY-MM-DD_HH-MM-SS" in local time.
std::string ofxTakeFolderName(uint64_t realtimeNs);

// Makes `parent` (and its parents) when missing, then the take's folder in it
// named by its start, with _2, _3 ... when a take of the same second has it.
// False, with errno's words in `why`, when it cannot.
bool ofxTakeMakeFolder(const std::string& parent, uint64_t startRealtimeNs, std::string& folder, std::string& why);

// Replaces `path` by `text` whole: a temporary file beside it, forced to the
// disk, then renamed over it. False, with why, when it cannot.
bool ofxTakeWriteFileWhole(const std::string& path, const std::string& text, std::string& why);

// Writes all of `text` to `fd`; false, with why, on an error.
bool ofxTakeWriteAll(int fd, const std::string& text, std::string& why);

// The header line of cameraN.csv.
std::string ofxTakeCsvHeader(const std::vector<std::string>& controlNames);

// One frame's row, as cameraN.csv has it, appended to `out`.
struct ofxTakeRow {
    uint64_t index = 0;  // in the file, from 0
    uint64_t number = 0;
    uint64_t captureNs = 0;
    uint64_t captureRealtimeNs = 0;
    uint64_t lost = 0;
    std::vector<int> controls;
};
void ofxTakeAppendCsvRow(std::string& out, const ofxTakeRow& row);

// What take.json says.
struct ofxTakeGap {
    uint64_t index = 0;     // the row after the gap
    uint64_t beforeNs = 0;  // capture of the last frame before it
    uint64_t afterNs = 0;   // capture of the first frame after it
};
struct ofxTakeDescription {
    std::string programVersion;
    std::string format;  // "lossless" or "h264"
    ofxTakeInstant start;
    bool stopped = false;  // false while it records: no stop yet
    ofxTakeInstant stop;
    std::string stoppedBy;  // "request", "length", "the program's end", or what failed
    std::vector<std::string> controlNames;
    struct Camera {
        int number = 0;
        std::string name;
        std::string place;
        int width = 0;
        int height = 0;
        int frameRate = 0;
        std::vector<int> controls;  // at the start
        std::string video;          // file names in the take's folder
        std::string rows;
        uint64_t written = 0;
        uint64_t lost = 0;
        uint64_t dropped = 0;
        uint64_t firstCaptureNs = 0;  // of the frames written; 0 with none
        uint64_t lastCaptureNs = 0;
        std::vector<ofxTakeGap> gaps;
    };
    std::vector<Camera> cameras;
};
std::string ofxTakeJson(const ofxTakeDescription& take);
