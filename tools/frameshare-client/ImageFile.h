#pragma once

#include <string>

#include "FrameShareReader.h"

// Saves a frame upright (top row first in the file, see Frame::flipped) as PNG (RGBA) or
// PPM (binary P6, RGB: alpha dropped), chosen by the file's extension,
// ".png" or ".ppm". False with `error` set otherwise.
bool saveFrame(const frameshare::Frame& frame, const std::string& path, std::string& error);
