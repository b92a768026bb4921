#pragma once

#include <mutex>
#include <vector>

#include "ofxPipeWire.h"

struct pw_loop;
struct spa_source;

// A source's controls, shared by the application's threads and the source's
// stream on PipeWire's loop thread.
//
// Thread contract: define() and setValues() from any thread; neither ever
// takes PipeWire's loop lock or waits for the loop thread. The stream calls
// fix() once when it is made (from then on the list and the listener are
// constant, read without a lock), then attach(), values() and hear() on the
// loop thread, and detach() before its event source goes. A mutex of its own
// guards the values and the attached event; it is held only to copy them, and
// the loop lock may be held while it is taken, never the other way round.
class ofxPipeWireControls {
public:
    bool define(std::vector<ofxPipeWireControl> controls, ofxPipeWireControlListener listener);
    bool setValues(const std::vector<int>& values);

    // The list, fixed from now on.
    const std::vector<ofxPipeWireControl>& fix();
    // Signalled (pw_loop_signal_event) whenever values change, until detached.
    void attach(pw_loop* loop, spa_source* valuesChanged);
    void detach();
    std::vector<int> values() const;
    // A reader's set of control `index`; for controls fixed before.
    void hear(size_t index, double value) const;

private:
    std::vector<ofxPipeWireControl> list;
    ofxPipeWireControlListener listener;
    mutable std::mutex mutex;
    bool fixed = false;
    std::vector<int> current;
    pw_loop* loop = nullptr;
    spa_source* valuesChanged = nullptr;
};
