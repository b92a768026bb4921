#pragma once

#include <string>

// The panel's look: sizes in window pixels, colours as 0-255 RGB.
namespace ofxGuiStyle {
constexpr float defaultWidth = 200;
constexpr float defaultX = 10;
constexpr float defaultY = 10;
constexpr float rowHeight = 18;
constexpr float spacing = 1;
constexpr float padding = 4;
constexpr float boxSize = 10;
// Where text sits in a row: bitmap text hangs above its baseline, so this
// centres capitals in the row.
constexpr float textBaseline = 12;

struct Colour {
    int r, g, b;
};
constexpr Colour panelBackground{24, 24, 24};
constexpr Colour headerBackground{70, 70, 70};
constexpr Colour groupHeaderBackground{48, 48, 48};
constexpr Colour rowBackground{34, 34, 34};
constexpr Colour accent{58, 128, 196};
constexpr Colour boxOutline{150, 150, 150};
constexpr Colour text{235, 235, 235};

void setColour(const Colour& c);
void fillRect(float x, float y, float width, float height, const Colour& c);
void outlineRect(float x, float y, float width, float height, const Colour& c);
void drawText(const std::string& text, float x, float rowY, const Colour& c = ofxGuiStyle::text);
// Text that ends at right, for values shown at the right edge of a row.
void drawTextRightAligned(const std::string& text, float right, float rowY);
}  // namespace ofxGuiStyle
