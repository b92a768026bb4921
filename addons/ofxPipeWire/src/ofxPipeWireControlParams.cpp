/*
 * Translates between a source's control list and the SPA pods PipeWire exchanges, in both
 * directions. Outgoing, bytesNeeded gives the room to put behind a builder, and buildPropInfo and
 * buildProps write into it; the pods they hand back lie in the builder's memory, so that must
 * outlive their use. Incoming, parseProps turns a reader's Props into list indexes and numbers,
 * without clamping them. Nothing is kept between calls: the order of the control list is what ties
 * them together.
 */
#include "ofxPipeWireControlParams.h"

#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

namespace ofxPipeWireControlParams {

// ofxPipeWire.h spells these ids as plain numbers and includes no SPA header; one that differs
// from SPA's stops the build here instead of reaching readers as another property.
static_assert(ofxPipeWireProperty::brightness == SPA_PROP_brightness);
static_assert(ofxPipeWireProperty::contrast == SPA_PROP_contrast);
static_assert(ofxPipeWireProperty::hue == SPA_PROP_hue);
static_assert(ofxPipeWireProperty::exposure == SPA_PROP_exposure);
static_assert(ofxPipeWireProperty::gain == SPA_PROP_gain);
static_assert(ofxPipeWireProperty::sharpness == SPA_PROP_sharpness);
static_assert(ofxPipeWireProperty::custom == SPA_PROP_START_CUSTOM);

namespace {

// A PropInfo's keys, id, strings' padding and a four-value choice come to
// under 200 bytes; a Props entry to 24. Rounded up generously.
constexpr size_t bytesPerControl = 512;
constexpr size_t bytesPerList = 256;

}  // namespace

// Two controls whose names and descriptions total 40 bytes give 256 + 2 * 512 + 40 = 1320. String
// terminators and padding come out of the 512.
size_t bytesNeeded(const std::vector<ofxPipeWireControl>& controls) {
    size_t bytes = bytesPerList;
    for (const ofxPipeWireControl& control : controls)
        bytes += bytesPerControl + control.name.size() + control.description.size();
    return bytes;
}

void buildPropInfo(spa_pod_builder& builder, const std::vector<ofxPipeWireControl>& controls,
                   std::vector<const spa_pod*>& params) {
    for (const ofxPipeWireControl& control : controls) {
        spa_pod_frame frame;
        spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo);
        spa_pod_builder_add(&builder,
            SPA_PROP_INFO_id, SPA_POD_Id(control.id),
            SPA_PROP_INFO_name, SPA_POD_String(control.name.c_str()),
            SPA_PROP_INFO_description, SPA_POD_String(control.description.c_str()), 0);
        if (control.isSwitch)
            spa_pod_builder_add(&builder, SPA_PROP_INFO_type, SPA_POD_CHOICE_Bool(control.initial != 0), 0);
        else
            spa_pod_builder_add(&builder, SPA_PROP_INFO_type,
                SPA_POD_CHOICE_STEP_Int(control.initial, control.min, control.max, 1), 0);
        // The pop gives null when the pod did not fit; it is left out, so params can end up
        // shorter than controls.
        if (auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame)))
            params.push_back(param);
    }
}

const spa_pod* buildProps(spa_pod_builder& builder, const std::vector<ofxPipeWireControl>& controls,
                          const std::vector<int>& values) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    // Values pair with controls by index; the shorter list ends the loop, so neither is read past
    // its end.
    for (size_t i = 0; i < controls.size() && i < values.size(); ++i) {
        spa_pod_builder_prop(&builder, controls[i].id, 0);
        if (controls[i].isSwitch) spa_pod_builder_bool(&builder, values[i] != 0);
        else spa_pod_builder_int(&builder, values[i]);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

namespace {

bool numberOf(const spa_pod* value, double& number) {
    bool b;
    int32_t i;
    int64_t l;
    float f;
    double d;
    // Each getter fails on a pod of another type, so at most one branch sets number; on false it
    // stays unset and must not be read.
    if (spa_pod_get_bool(value, &b) == 0) number = b ? 1 : 0;
    else if (spa_pod_get_int(value, &i) == 0) number = i;
    else if (spa_pod_get_long(value, &l) == 0) number = static_cast<double>(l);
    else if (spa_pod_get_float(value, &f) == 0) number = f;
    else if (spa_pod_get_double(value, &d) == 0) number = d;
    else return false;
    return true;
}

}  // namespace

std::vector<std::pair<size_t, double>> parseProps(const spa_pod* props,
                                                  const std::vector<ofxPipeWireControl>& controls) {
    std::vector<std::pair<size_t, double>> asked;
    if (!props || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return asked;
    const auto* object = reinterpret_cast<const spa_pod_object*>(props);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        double number;
        if (!numberOf(&prop->value, number)) continue;
        // With brightness at index 0 and gain at 1, a Props of gain 12 then brightness 200 gives
        // (1, 12), (0, 200). A key that matches no control adds nothing.
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].id == prop->key) asked.emplace_back(i, number);
    }
    return asked;
}

}  // namespace ofxPipeWireControlParams
