/*
 * Draws a bool parameter as a check box and flips it on a press anywhere in the row.
 */
#include "ofxToggle.h"

using namespace ofxGuiStyle;

void ofxToggle::draw() const {
    const ofRectangle& s = shape;
    fillRect(s.x, s.y, s.width, s.height, rowBackground);
    const float boxX = s.x + padding;
    const float boxY = s.y + (s.height - boxSize) / 2;
    outlineRect(boxX, boxY, boxSize, boxSize, boxOutline);
    if (value.get()) fillRect(boxX + 2, boxY + 2, boxSize - 4, boxSize - 4, accent);
    drawText(value.getName(), boxX + boxSize + padding + 2, s.y);
}

ofxBaseGui* ofxToggle::mousePressed(float, float) {
    value.set(!value.get());
    // Null means no drag target, so moving the pointer cannot flip the value again.
    return nullptr;
}
