#pragma once

#include <memory>
#include <vector>

#include "ofParameterGroup.h"
#include "ofxBaseGui.h"

// A parameter group as a titled block of controls: a toggle per bool, a
// slider per int or float, a nested block per sub-group. The small box at the
// right of its header collapses and expands it.
class ofxGuiGroup : public ofxBaseGui {
public:
    ofxGuiGroup() = default;
    explicit ofxGuiGroup(const ofParameterGroup& group) { setup(group); }

    void setup(const ofParameterGroup& group);
    // Appends a sub-group: to the group shown (so to every handle on it, and
    // to what the panel saves and recalls) and as a block of controls.
    void add(ofParameterGroup& group);
    float layout(float x, float y, float width) override;
    void draw() const override;
    ofxBaseGui* mousePressed(float x, float y) override;

    void minimize() { minimized = true; }
    void maximize() { minimized = false; }
    bool isMinimized() const { return minimized; }
    // The block drawn for the named sub-group, or null.
    ofxGuiGroup* getGroup(const std::string& name);
    ofParameterGroup& getParameter() { return parameters; }

protected:
    virtual void drawHeader() const;
    virtual ofxBaseGui* headerPressed(float x, float y);
    ofRectangle collapseBox() const;

    ofParameterGroup parameters;
    std::vector<std::unique_ptr<ofxBaseGui>> controls;
    std::vector<ofxGuiGroup*> subGroups;
    bool minimized = false;
};
