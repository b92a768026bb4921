#pragma once
// What the cameras on each USB bus need, against what a USB 2.0 bus delivers
// in practice. A pure function of the cameras' modes, so every case is a row
// of a table test.

#include <string>
#include <vector>

struct CameraLoad {
    int number = 0;  // the camera's number, from 1
    int bus = 0;
    int width = 0, height = 0, frameRate = 0;
};

// About what one USB 2.0 bus carries of bulk data, in bytes a second.
constexpr double kUsb2BulkBytesPerSecond = 40e6;

// One line for each bus whose cameras need more than kUsb2BulkBytesPerSecond
// (width x height x 2 bytes x rate, summed), in order of bus number, e.g.
// "bus 1 carries cameras 1 and 2 at 640 x 480, 60 frames per second: 73.7 MB/s,
// more than one USB 2.0 bus delivers (about 40 MB/s); frames will be lost:
// move a camera to a port on another bus, or lower the rate or size".
std::vector<std::string> busOverloads(const std::vector<CameraLoad>& cameras);
