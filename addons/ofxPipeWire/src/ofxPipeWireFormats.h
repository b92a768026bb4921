#pragma once

#include <cstdint>

#include "ofxPipeWire.h"

struct spa_pod;
struct spa_pod_builder;

// The pixel formats a source offers, and how a frame is written in each.
// YUY2 first: it is the camera's own bytes, the cheapest to send, and what
// camera readers (browsers, V4L2 programs) expect of a webcam; then RGBA and
// BGRx, the two byte orders of our conversion that readers commonly ask for.
namespace ofxPipeWireFormats {

enum class Layout { None, Yuy2, Rgba, Bgrx };

// The EnumFormat offers, one per layout in the order above, each a plain
// value at exactly this size and rate: readers other than GStreamer (WebRTC's
// camera code, pw-v4l2, OBS) skip an offer whose format or size is a choice.
constexpr int offerCount = 3;
int buildOffers(spa_pod_builder& builder, int width, int height, int frameRate, const spa_pod* offers[], int capacity);

// The layout and size a reader settled on; Layout::None when it is none of ours.
struct Negotiated {
    Layout layout = Layout::None;
    int width = 0, height = 0;
    int stride = 0;
};
Negotiated parseFormat(const spa_pod* format);

// The buffer and metadata requirements for a settled format: memfd buffers,
// enough of them for GStreamer (it asks for at least 8), each with a header
// carrying the frame's time stamp. A buffer goes back into use about as many
// frames after it was sent as there are buffers, and readers that read in
// place (pipewiresrc, pw-v4l2) must be done with it by then: 16 give a reader
// held up a quarter of a second at 60 frames per second.
int buildBufferParams(spa_pod_builder& builder, const Negotiated& format, const spa_pod* params[], int capacity);

// Writes the frame in the negotiated layout; false when the frame does not
// match it (another size, or no pixels of the kind asked for).
bool write(const ofxPS3EyeFrame& frame, const Negotiated& format, uint8_t* destination);

// RGBA bytes to BGRx (R and B swapped, the fourth byte kept), one row.
void rgbaToBgrx(const uint8_t* source, uint8_t* destination, int pixels);

}  // namespace ofxPipeWireFormats
