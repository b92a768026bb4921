/*
 * Creates the shared event set on first use and raises exit.
 */
#include "ofEvents.h"

ofCoreEvents& ofEvents() {
    static ofCoreEvents events;
    return events;
}

void ofCoreEvents::notifyExit() {
    ofEventArgs args;
    exit.notify(args);
}
