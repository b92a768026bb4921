#pragma once
// What the program says about each camera: at start-up, when its state
// changes, in the window where its picture would be, and in
// `eyeshare --list-cameras`. Every such text is made here; why a camera
// cannot be used comes from the driver (PS3EYECam::getLastFailure()).

#include <ostream>
#include <string>

#include "ps3eye.h"

// "Camera 2 (bus 1 port 2.3)"; number counts from 1.
std::string cameraHeadline(int number, const ps3eye::PS3EYECam& camera);
// "640 x 480 at 60 frames per second", or "cannot be used: <why>".
std::string cameraState(const ps3eye::PS3EYECam& camera);
// Where there is no camera yet: the line said, the same in the window's
// lines (it is 300 pixels wide at first), and the compact strip's words.
std::string noCameraYetText();
std::string noCameraYetWindowText();
std::string noCameraYetCompactText();
// The start-up key CAMERAORDER: "port" numbers cameras by port path.
bool numbersCamerasByPort(const std::string& cameraOrder);

// eyeshare --list-cameras: one line per camera found, numbered as a run
// would number them; 0 when at least one camera can be used, 1 otherwise.
int listCameras(std::ostream& out, const std::string& cameraOrder);
