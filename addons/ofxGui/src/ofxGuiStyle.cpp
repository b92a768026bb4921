/*
 * Draws the rectangles and text the panel's controls are made of. Each call leaves its colour set,
 * so the caller has to save and restore the style, as ofxPanel::draw() does.
 */
#include "ofxGuiStyle.h"

#include "ofGraphics.h"

namespace ofxGuiStyle {
void setColour(const Colour& c) { ofSetColor(c.r, c.g, c.b); }

void fillRect(float x, float y, float width, float height, const Colour& c) {
    setColour(c);
    ofDrawRectangle(x, y, width, height);
}

// The four one-pixel bars lie inside the rectangle, so the outline adds nothing to its size.
void outlineRect(float x, float y, float width, float height, const Colour& c) {
    fillRect(x, y, width, 1, c);
    fillRect(x, y + height - 1, width, 1, c);
    fillRect(x, y, 1, height, c);
    fillRect(x + width - 1, y, 1, height, c);
}

void drawText(const std::string& text, float x, float rowY, const Colour& c) {
    setColour(c);
    ofDrawBitmapString(text, x, rowY + textBaseline);
}

void drawTextRightAligned(const std::string& text, float right, float rowY) {
    drawText(text, right - ofBitmapStringWidth(text), rowY);
}
}  // namespace ofxGuiStyle
