/*
 * Keeps a source's control list and current values, and carries changes of the values to the loop
 * thread. A change is stored first and signalled afterwards, under the same mutex, so whoever
 * wakes on the event finds it through values().
 */
#include "ofxPipeWireControls.h"

#include <pipewire/loop.h>

bool ofxPipeWireControls::define(std::vector<ofxPipeWireControl> controls, ofxPipeWireControlListener heard) {
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            if (controls[i].id == controls[j].id) return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (fixed) return false;
    // The initial values replace whatever setValues stored before, so values meant to last are
    // given after define.
    current.clear();
    for (const ofxPipeWireControl& control : controls) current.push_back(control.initial);
    list = std::move(controls);
    listener = std::move(heard);
    return true;
}

bool ofxPipeWireControls::setValues(const std::vector<int>& values) {
    std::lock_guard<std::mutex> lock(mutex);
    // Before define the list is empty, and only an empty one matches.
    if (values.size() != current.size()) return false;
    if (values == current) return true;
    current = values;
    // An eventfd write: it neither blocks nor takes the loop's lock.
    if (valuesChanged) pw_loop_signal_event(loop, valuesChanged);
    return true;
}

const std::vector<ofxPipeWireControl>& ofxPipeWireControls::fix() {
    std::lock_guard<std::mutex> lock(mutex);
    fixed = true;
    return list;
}

void ofxPipeWireControls::attach(pw_loop* eventLoop, spa_source* changed) {
    std::lock_guard<std::mutex> lock(mutex);
    loop = eventLoop;
    valuesChanged = changed;
}

// Waits on the mutex for a setValues that is just signalling, so the event source is unused once
// this returns.
void ofxPipeWireControls::detach() { attach(nullptr, nullptr); }

std::vector<int> ofxPipeWireControls::values() const {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void ofxPipeWireControls::hear(size_t index, double value) const {
    if (listener && index < list.size()) listener(index, value);
}
