#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ofxPipeWire.h"

struct spa_pod;
struct spa_pod_builder;

// A source's controls as PipeWire params, the way PipeWire's own V4L2
// cameras give theirs: one PropInfo per control (its id, name, description,
// and its type as a choice whose first value is the default: a Bool, or an
// Int stepping by 1 from min to max), and one Props object holding every
// control's current value. Readers such as OBS Studio build their control
// panels from the PropInfo list and set controls with Props.
namespace ofxPipeWireControlParams {

// Appends one PropInfo per control to `params`.
void buildPropInfo(spa_pod_builder& builder, const std::vector<ofxPipeWireControl>& controls,
                   std::vector<const spa_pod*>& params);
// The Props object with one value per control, in order; nullptr when the
// builder ran out of room.
const spa_pod* buildProps(spa_pod_builder& builder, const std::vector<ofxPipeWireControl>& controls,
                          const std::vector<int>& values);

// What a reader's Props asks for: (control index, number) for each property
// naming one of the controls with a plain numeric value (Bool, Int, Long,
// Float, Double), in the object's order; anything else is skipped.
std::vector<std::pair<size_t, double>> parseProps(const spa_pod* props,
                                                  const std::vector<ofxPipeWireControl>& controls);

// Room for the PropInfo list and the Props of these controls: a bound per
// control for the pods' own bytes, plus its strings.
size_t bytesNeeded(const std::vector<ofxPipeWireControl>& controls);

}  // namespace ofxPipeWireControlParams
