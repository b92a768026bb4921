#pragma once

// The name a camera's frame server goes by: "Camera N Output", unless a file
// that is no frame server holds that name. Any account can make one in
// /dev/shm (another account's file, a FIFO, a folder, a link), and only its
// owner or root can remove it, so the program does not wait for that: it
// serves the camera as "Camera N Output (2)" (or the first free of the next
// few), and says whose file holds the usual name and what to do. When every
// one of those names is held as well, the camera has no frame server (its
// PipeWire source, RTSP stream and web page are not affected), and the line
// says so. A live server under the name (another eyeshare of this user) is
// said and not worked around. Main thread only.

#include <string>

#include "ofxSyphon.h"

// Names `server` for camera `number` (from 1), whose line begins with
// `headline` ("Camera 1 (bus 1 port 2)"), and says what happened unless the
// usual name was free. Returns the name it serves under, "" for none.
std::string nameCameraServer(ofxSyphonServer& server, int number, const std::string& headline);
