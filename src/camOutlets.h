#pragma once

#include "ofxPS3EyeGrabber.h"
#include "ofxSyphon.h"

// Where one camera's frames go, on the camera's frame thread: every frame the
// grabber converts is published on the camera's frame server at once, then
// the window's loop is woken to draw it. The one place where a frame's road
// forks.
//
// The frame server gets what publishing the camera's texture used to give:
// a frameWidth x frameHeight frame (the CAMWIDTH x CAMHEIGHT texture) with the
// picture at its origin and zeros elsewhere, marked flipped (row 0 is the top
// of the picture); a picture larger than that frame is published alone, as
// the texture grew to hold it. Without a texture nothing is published.
class camOutlets {
public:
    camOutlets(ofxSyphonServer& server, int frameWidth, int frameHeight, bool publishing)
        : server(server), frameWidth(frameWidth), frameHeight(frameHeight), publishing(publishing) {}

    void operator()(const ofxPS3EyeFrame& frame) const;

private:
    ofxSyphonServer& server;
    const int frameWidth;
    const int frameHeight;
    const bool publishing;
};
