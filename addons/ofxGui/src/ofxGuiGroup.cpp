/*
 * Builds a block of controls from a parameter group and passes layout, drawing and presses down to
 * them. setup() makes one control per supported element, nesting further groups through the
 * constructor, which calls setup() again. layout() must run before draw() or mousePressed(), since
 * both rely on the shapes it stores.
 */
#include "ofxGuiGroup.h"

#include "ofxSlider.h"
#include "ofxToggle.h"

using namespace ofxGuiStyle;

namespace {
// The control for one element; kinds without one are not shown.
std::unique_ptr<ofxBaseGui> controlFor(ofAbstractParameter& p) {
    if (p.isGroup()) return std::make_unique<ofxGuiGroup>(p.castGroup());
    if (auto* b = dynamic_cast<ofParameter<bool>*>(&p)) return std::make_unique<ofxToggle>(*b);
    if (auto* i = dynamic_cast<ofParameter<int>*>(&p)) return std::make_unique<ofxIntSlider>(*i);
    if (auto* f = dynamic_cast<ofParameter<float>*>(&p)) return std::make_unique<ofxFloatSlider>(*f);
    return nullptr;
}
}  // namespace

// Can be called again: the old controls are destroyed, so pointers to them held elsewhere become
// invalid. Elements without a control stay in parameters.
void ofxGuiGroup::setup(const ofParameterGroup& group) {
    parameters = group;
    controls.clear();
    subGroups.clear();
    for (auto& p : parameters) {
        auto control = controlFor(*p);
        if (!control) continue;
        // controls owns the block; subGroups only points at it for getGroup(), so both lists must
        // change together.
        if (p->isGroup()) subGroups.push_back(static_cast<ofxGuiGroup*>(control.get()));
        controls.push_back(std::move(control));
    }
}

void ofxGuiGroup::add(ofParameterGroup& group) {
    parameters.add(group);
    auto control = std::make_unique<ofxGuiGroup>(group);
    subGroups.push_back(control.get());
    controls.push_back(std::move(control));
}

float ofxGuiGroup::layout(float x, float y, float width) {
    float height = rowHeight;
    // Two plain rows give 18 + (1 + 18) + (1 + 18) = 56, with the rows at y + 19 and y + 38.
    if (!minimized)
        for (auto& c : controls) height += spacing + c->layout(x, y + height + spacing, width);
    shape = ofRectangle(x, y, width, height);
    return height;
}

void ofxGuiGroup::draw() const {
    drawHeader();
    if (minimized) return;
    for (const auto& c : controls) c->draw();
}

ofxBaseGui* ofxGuiGroup::mousePressed(float x, float y) {
    if (y < shape.y + rowHeight) return headerPressed(x, y);
    // shape keeps its expanded height until the next layout, so a press on the hidden rows can
    // still arrive here.
    if (minimized) return nullptr;
    for (auto& c : controls)
        if (c->getShape().inside(x, y)) return c->mousePressed(x, y);
    return nullptr;
}

ofxGuiGroup* ofxGuiGroup::getGroup(const std::string& name) {
    // With duplicate names the first block wins; deeper levels are not searched.
    for (auto* g : subGroups)
        if (g->parameters.getName() == name) return g;
    return nullptr;
}

ofRectangle ofxGuiGroup::collapseBox() const {
    return ofRectangle(shape.x + shape.width - padding - boxSize, shape.y + (rowHeight - boxSize) / 2, boxSize,
                       boxSize);
}

void ofxGuiGroup::drawHeader() const {
    fillRect(shape.x, shape.y, shape.width, rowHeight, groupHeaderBackground);
    drawText(parameters.getName(), shape.x + padding, shape.y);
    const ofRectangle box = collapseBox();
    outlineRect(box.x, box.y, box.width, box.height, boxOutline);
    // A bar for "collapse", a cross for "expand".
    fillRect(box.x + 2, box.y + box.height / 2 - 1, box.width - 4, 2, text);
    if (minimized) fillRect(box.x + box.width / 2 - 1, box.y + 2, 2, box.height - 4, text);
}

ofxBaseGui* ofxGuiGroup::headerPressed(float x, float y) {
    // The box gets a few pixels of slack around it: it is small to hit.
    const ofRectangle box = collapseBox();
    const ofRectangle target(box.x - 3, shape.y, box.width + 6, rowHeight);
    if (target.inside(x, y)) minimized = !minimized;
    return nullptr;
}
