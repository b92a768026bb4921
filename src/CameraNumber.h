#pragma once
// Camera numbers as they appear in what people and programs send: OSC
// addresses ("/2/gain") and the web page's paths ("/api/cameras/2/controls").
// Pure functions: any thread.

#include <string>

// Far more cameras than any machine holds; bounds the digits read.
constexpr int maxCameraNumber = 10000;

// The camera number in `text` right after `prefix` ("/" for OSC,
// "/api/cameras/" for the page), followed by a '/' and the rest, which goes
// to `rest`: decimal, no sign, no leading zero, 1 to maxCameraNumber.
// 0 (and `rest` untouched) when `text` is not of that shape.
int cameraNumberAfter(const std::string& text, const std::string& prefix, std::string& rest);
