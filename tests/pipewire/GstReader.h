#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "PatternFrames.h"

// GStreamer's pipewiresrc reading `frames` frames of one format from a node
// into a file. Every reader has its own timeout: one whose source vanishes
// stays in PLAYING for ever without a word.
class GstReader {
public:
    GstReader(const std::string& directory, const std::string& node, patternFrames::Format format, int frames)
        : path(directory + "/read-" + std::to_string(++serial()) + ".raw"), format(format) {
        process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "timeout", "20", "gst-launch-1.0", "-v", "pipewiresrc", "target-object=" + node,
            // Without media.type WirePlumber does not link Debian's pipewiresrc.
            "stream-properties=props,media.type=Video", "num-buffers=" + std::to_string(frames), "!",
            std::string("video/x-raw,format=") + patternFrames::capsName(format), "!", "filesink",
            "location=" + path});
    }

    // True when the reader ended by itself (it read all its frames) in time.
    bool finish() { return process->wait(std::chrono::seconds(40)) == 0; }
    std::string log() { return process->output(); }
    std::string bytes() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The caps pipewiresrc settled on, as gst-launch -v prints them.
    std::string caps() {
        const std::string& text = process->output();
        const size_t at = text.find("pipewiresrc0.GstPad:src: caps = ");
        if (at == std::string::npos) return "";
        return text.substr(at, text.find('\n', at) - at);
    }
    patternFrames::Format readFormat() const { return format; }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::string path;
    patternFrames::Format format;
    std::unique_ptr<ChildProcess> process;
};
