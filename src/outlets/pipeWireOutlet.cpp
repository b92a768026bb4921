/*
 * Sets its source up on demand, then hands it the frame.
 */
#include "outlets/pipeWireOutlet.h"

#include <cstdio>

#include "ps3eye.h"

namespace {
// "0x1415", as PipeWire's device properties write USB ids.
std::string usbIdText(uint16_t id) {
    // Four hex digits hold any uint16_t: "0x1415" takes 7 bytes with its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", id);
    return text;
}
}  // namespace

void pipeWireOutlet::publish(const ofxPS3EyeFrame& frame) {
    // Checked per frame: while isSetup() stays false, the next frame tries again.
    if (!source->isSetup())
        source->setup(name, frame.width, frame.height, frame.frameRate,
                      {{"eyeshare.location", location},
                       {"device.vendor.id", usbIdText(ps3eye::kVendorId)},
                       {"device.product.id", usbIdText(ps3eye::kProductId)}});
    source->publish(frame);
}
