/*
 * Declares the argument objects passed to listeners and the set of events that carry them, reached
 * through one accessor.
 */
#pragma once

#include "ofEvent.h"

class ofKeyEventArgs : public ofEventArgs {
public:
    int key = 0;
};

class ofMouseEventArgs : public ofEventArgs {
public:
    enum Type { Pressed, Moved, Released, Dragged };
    Type type = Moved;
    float x = 0;
    float y = 0;
    int button = 0;
};

class ofResizeEventArgs : public ofEventArgs {
public:
    int width = 0;
    int height = 0;
};

// The events the runner raises, one set for the process.
class ofCoreEvents {
public:
    ofEvent<ofEventArgs> setup;
    ofEvent<ofEventArgs> update;
    ofEvent<ofEventArgs> draw;
    ofEvent<ofEventArgs> exit;
    ofEvent<ofKeyEventArgs> keyPressed;
    ofEvent<ofKeyEventArgs> keyReleased;
    ofEvent<ofMouseEventArgs> mouseMoved;
    ofEvent<ofMouseEventArgs> mouseDragged;
    ofEvent<ofMouseEventArgs> mousePressed;
    ofEvent<ofMouseEventArgs> mouseReleased;
    ofEvent<ofResizeEventArgs> windowResized;

    void notifyExit();
};

// Returns the same object on each call, created at the first one, so listeners and notifiers meet
// on the same events.
ofCoreEvents& ofEvents();
