#pragma once

#include <memory>

#include "ofxTakes.h"
#include "outlets/camOutlet.h"

// The camera's way into takes: its feed is offered every frame, and copies
// the camera's own bytes only while a take records the camera (the recorder
// arms it; see ofxTakes.h).
class takeOutlet : public camOutlet {
public:
    void publish(const ofxPS3EyeFrame& frame) override { feed->offer(frame); }

    const std::shared_ptr<ofxTakeFeed> feed = std::make_shared<ofxTakeFeed>();
};
