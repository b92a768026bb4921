#pragma once

#include <string>

#include "web/webFrameSlot.h"

// The pictures the web page serves, made from a camera's frame.
// Pure functions: any thread; each call allocates its own encoder.

// The frame as a lossless PNG (8-bit RGBA), top row first: exactly the
// pixels the frame server holds of the camera's picture. "" when it cannot
// be encoded.
std::string webPng(const webPicture& frame);

// The frame as a JPEG, halved until at most maxWidth wide. "" when it
// cannot be encoded.
std::string webPreviewJpeg(const webPicture& frame, int maxWidth);
