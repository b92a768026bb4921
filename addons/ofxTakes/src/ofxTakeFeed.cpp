/*
 * Passes a camera's frames on to the writer of the take being recorded, if there is one. The lock
 * covers only the copying of state; the writer gets the frame after it is released.
 */
#include "ofxTakeWriter.h"
#include "ofxTakes.h"

void ofxTakeFeed::offer(const ofxPS3EyeFrame& frame) {
    std::shared_ptr<ofxTakeWriter> taking;
    std::vector<int> values;
    {
        std::lock_guard<std::mutex> hold(lock);
        offered = true;
        lastNumber = frame.number;
        lastCaptureNs = frame.captureNs;
        lastLost = frame.lost;
        if (!writer) return;
        taking = writer;
        values = controls;
    }
    taking->offer(frame, std::move(values));
}

void ofxTakeFeed::setControls(std::vector<int> values) {
    std::lock_guard<std::mutex> hold(lock);
    controls = std::move(values);
}

// The writer let go of is released outside the lock: the frame thread never
// waits for a pipeline's end.
void ofxTakeFeed::arm(std::shared_ptr<ofxTakeWriter> taking) {
    std::shared_ptr<ofxTakeWriter> old;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Before the first frame the remembered values are mere zeros, which must not pass for a
        // real frame.
        if (taking && offered) {
            ofxTakeRow before;
            before.number = lastNumber;
            before.captureNs = lastCaptureNs;
            before.lost = lastLost;
            taking->sawBeforeStart(before);
        }
        old = std::move(writer);
        writer = std::move(taking);
    }
}

void ofxTakeFeed::disarm() { arm(nullptr); }
