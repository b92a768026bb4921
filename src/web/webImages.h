#pragma once

#include <string>

#include "FrameShareReader.h"

// The pictures the web page serves, made from a frame server's frame.
// Pure functions: any thread; each call allocates its own encoder.

// The frame as a lossless PNG (8-bit RGBA), top row first: exactly the
// pixels the frame server holds. "" when it cannot be encoded.
std::string webPng(const frameshare::Frame& frame);

// The picture's part of the frame (the top-left width x height; the frame
// server pads a smaller picture with zeros) as a JPEG, halved until at most
// maxWidth wide. "" when it cannot be encoded.
std::string webPreviewJpeg(const frameshare::Frame& frame, int width, int height, int maxWidth);
