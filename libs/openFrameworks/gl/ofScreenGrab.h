#pragma once

#include <string>

#include "ofPixels.h"

// The window's current picture as RGBA rows, top row first, at the
// framebuffer's size, read from the back buffer: during draw, what has been
// drawn so far; between frames, the last frame, since Mesa's swap copies the
// back buffer out and keeps it (its front buffer reads back empty under Xvfb).
bool ofGrabScreenPixels(ofPixels& pixels);

// The window's current picture as a PNG file. False, with an error in the log
// (module "ofSaveScreen"), when there is no window or the file cannot be written.
bool ofSaveScreen(const std::string& pngPath);

// Writes RGBA pixels, top row first, as a PNG file.
bool ofSavePixelsAsPng(const ofPixels& pixels, const std::string& pngPath);
