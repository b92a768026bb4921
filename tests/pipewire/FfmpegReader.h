#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

// ffmpeg as a V4L2 program under pw-v4l2, which shows PipeWire's first camera
// as video device 0. Each run has its own timeout: a refused format leaves
// pw-v4l2 waiting.
namespace ffmpegReader {

inline bool installed() {
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v pw-v4l2 >/dev/null 2>&1") == 0;
}

// What `ffmpeg -list_formats all` prints for the device, and whether it ended by itself.
inline std::string listFormats(bool& ended) {
    ChildProcess process({"timeout", "15", "pw-v4l2", "ffmpeg", "-hide_banner", "-f", "v4l2", "-list_formats", "all",
                          "-i", "/dev/video0"});
    // ffmpeg lists and then ends with an error of its own ("Immediate exit requested").
    ended = process.wait(std::chrono::seconds(30)) != 124;
    return process.output();
}

// Reads `frames` frames without being told a format (or with `extra`
// options) into `path`; true when ffmpeg ended by itself with success.
inline bool readFrames(const std::string& path, int frames, const std::vector<std::string>& extra, std::string& log) {
    std::vector<std::string> command{"timeout", "20", "pw-v4l2", "ffmpeg", "-hide_banner", "-loglevel", "error",
                                     "-f", "v4l2"};
    command.insert(command.end(), extra.begin(), extra.end());
    for (const char* word : {"-i", "/dev/video0", "-frames:v"}) command.push_back(word);
    command.push_back(std::to_string(frames));
    // Passthrough: ffmpeg would otherwise repeat frames to keep a constant rate.
    for (const char* word : {"-fps_mode", "passthrough", "-f", "rawvideo", "-y"}) command.push_back(word);
    command.push_back(path);
    ChildProcess process(command);
    const bool ok = process.wait(std::chrono::seconds(40)) == 0;
    log = process.output();
    return ok;
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ffmpegReader
