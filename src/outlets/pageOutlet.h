#pragma once

#include <memory>

#include "outlets/camOutlet.h"
#include "web/webFrameSlot.h"

// The web page's pictures of the camera: its frame slot is offered every
// picture, and copies one only while the page wants frames (a preview
// watched, a snapshot asked for).
class pageOutlet : public camOutlet {
public:
    explicit pageOutlet(std::shared_ptr<webFrameSlot> slot) : slot(std::move(slot)) {}
    void publish(const ofxPS3EyeFrame& frame) override { slot->offer(frame); }

private:
    std::shared_ptr<webFrameSlot> slot;
};
