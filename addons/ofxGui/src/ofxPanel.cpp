/*
 * Draws the parameter panel and feeds it mouse input. Placement lives in x, y and width, and
 * relayout turns it into the shape that drawing, button rectangles and hit tests read, so the
 * methods that need current geometry lay out first. A press picks the control kept in dragging,
 * later drags go to that control, and a release lets go of it. Both press and drag depend on the
 * frame number that draw leaves behind.
 */
#include "ofxPanel.h"

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofxGuiSettingsFile.h"

using namespace ofxGuiStyle;

namespace {
constexpr float buttonWidth = 30;
}

ofxPanel::ofxPanel() = default;

ofxPanel::~ofxPanel() {
    // The events hold this object's address from setup on, so the same three registrations must be
    // undone before it goes. Without a setup there is nothing to undo.
    if (!listening) return;
    ofRemoveListener(ofEvents().mousePressed, this, &ofxPanel::onMousePressed, OF_EVENT_ORDER_BEFORE_APP);
    ofRemoveListener(ofEvents().mouseDragged, this, &ofxPanel::onMouseDragged, OF_EVENT_ORDER_BEFORE_APP);
    ofRemoveListener(ofEvents().mouseReleased, this, &ofxPanel::onMouseReleased, OF_EVENT_ORDER_BEFORE_APP);
}

ofxPanel* ofxPanel::setup(const ofParameterGroup& group, const std::string& file, float px, float py) {
    ofxGuiGroup::setup(group);
    fileName = file;
    x = px;
    y = py;
    // Forgets a control held from an earlier setup, so a drag under way cannot reach it.
    dragging = nullptr;
    // Setup may be called again for another group; registering twice would handle each event
    // twice.
    if (!listening) {
        ofAddListener(ofEvents().mousePressed, this, &ofxPanel::onMousePressed, OF_EVENT_ORDER_BEFORE_APP);
        ofAddListener(ofEvents().mouseDragged, this, &ofxPanel::onMouseDragged, OF_EVENT_ORDER_BEFORE_APP);
        ofAddListener(ofEvents().mouseReleased, this, &ofxPanel::onMouseReleased, OF_EVENT_ORDER_BEFORE_APP);
        listening = true;
    }
    relayout();
    return this;
}

void ofxPanel::relayout() { layout(x, y, width); }

void ofxPanel::draw() {
    relayout();
    lastDrawnFrame = static_cast<int64_t>(ofGetFrameNum());
    ofPushStyle();
    fillRect(shape.x, shape.y, shape.width, shape.height, panelBackground);
    ofxGuiGroup::draw();
    ofPopStyle();
}

bool ofxPanel::saveToFile(const std::string& file, std::string* why) { return ofxGuiSaveToFile(parameters, file, why); }

bool ofxPanel::loadFromFile(const std::string& file, std::string* why) { return ofxGuiLoadFromFile(parameters, file, why); }

void ofxPanel::setPosition(float px, float py) {
    x = px;
    y = py;
}

void ofxPanel::setWidth(float w) { width = w; }

float ofxPanel::getWidth() { return width; }

float ofxPanel::getHeight() {
    relayout();
    return shape.height;
}

ofRectangle ofxPanel::getShape() {
    relayout();
    return shape;
}

ofRectangle ofxPanel::button(int fromRight) const {
    // Buttons are counted from the right edge. With shape.x 10 and shape.width 200, button 0 spans
    // 176 to 206 and button 1 spans 142 to 172.
    const float right = shape.x + shape.width - padding - fromRight * (buttonWidth + padding);
    return ofRectangle(right - buttonWidth, shape.y + 2, buttonWidth, rowHeight - 4);
}

ofRectangle ofxPanel::getLoadButton() {
    relayout();
    return button(1);
}

ofRectangle ofxPanel::getSaveButton() {
    relayout();
    return button(0);
}

void ofxPanel::drawHeader() const {
    fillRect(shape.x, shape.y, shape.width, rowHeight, headerBackground);
    drawText(parameters.getName(), shape.x + padding, shape.y);
    const char* labels[] = {"save", "load"};
    for (int i = 0; i < 2; ++i) {
        const ofRectangle b = button(i);
        fillRect(b.x, b.y, b.width, b.height, groupHeaderBackground);
        outlineRect(b.x, b.y, b.width, b.height, boxOutline);
        drawText(labels[i], b.x + (b.width - ofBitmapStringWidth(labels[i])) / 2 + 1, shape.y);
    }
}

ofxBaseGui* ofxPanel::headerPressed(float px, float py) {
    // The results are dropped because a failure is already logged, and the null return offers no
    // control to drag.
    if (button(0).inside(px, py)) saveToFile(fileName);
    if (button(1).inside(px, py)) loadFromFile(fileName);
    return nullptr;
}

// A panel drawn in frame 41 takes the mouse while the counter reads 42, and no longer at 43 unless
// it was drawn in 42 too.
bool ofxPanel::takesMouse() const {
    // Drawn in the frame that just ended: the frame counter has moved on by one.
    return lastDrawnFrame >= 0 && lastDrawnFrame + 1 == static_cast<int64_t>(ofGetFrameNum());
}

void ofxPanel::onMousePressed(ofMouseEventArgs& e) {
    // Cleared before the checks, so a press that is ignored or lands outside leaves no earlier
    // control to drag.
    dragging = nullptr;
    if (!takesMouse()) return;
    relayout();
    if (shape.inside(e.x, e.y)) dragging = mousePressed(e.x, e.y);
}

void ofxPanel::onMouseDragged(ofMouseEventArgs& e) {
    // There is no test against shape here: a drag keeps going to its control after the pointer
    // leaves the panel.
    if (dragging && takesMouse()) dragging->mouseDragged(e.x, e.y);
}

void ofxPanel::onMouseReleased(ofMouseEventArgs&) { dragging = nullptr; }
