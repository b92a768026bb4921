#pragma once

#include "ofxSyphon.h"
#include "outlets/camOutlet.h"

// The camera's named frame server ("Camera N Output"), fed on the frame
// thread with what publishing the camera's texture used to give: a
// frameWidth x frameHeight frame (the CAMWIDTH x CAMHEIGHT texture) with the
// picture at its origin and zeros elsewhere, marked flipped (row 0 is the top
// of the picture); a picture larger than that frame is published alone, as
// the texture grew to hold it. The server itself is one of the application's
// per-camera lists; the outlet only feeds it.
class frameServerOutlet : public camOutlet {
public:
    frameServerOutlet(ofxSyphonServer& server, int frameWidth, int frameHeight)
        : server(server), frameWidth(frameWidth), frameHeight(frameHeight) {}
    void publish(const ofxPS3EyeFrame& frame) override;

private:
    ofxSyphonServer& server;
    int frameWidth;
    int frameHeight;
};
