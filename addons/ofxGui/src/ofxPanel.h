#pragma once

#include <cstdint>
#include <string>

#include "ofEvents.h"
#include "ofxGuiGroup.h"

// The window's parameter panel: a header bar titled with the group's name
// carrying load and save buttons, then the group's controls. It takes the
// mouse from the runner's events itself, but only while it is drawn: events
// that come when draw() was not called in the most recent frame are ignored.
class ofxPanel : public ofxGuiGroup {
public:
    ofxPanel();
    ~ofxPanel() override;
    ofxPanel(const ofxPanel&) = delete;
    ofxPanel& operator=(const ofxPanel&) = delete;

    ofxPanel* setup(const ofParameterGroup& group, const std::string& fileName = "settings.xml",
                    float x = ofxGuiStyle::defaultX, float y = ofxGuiStyle::defaultY);
    void draw();

    // Whether the file was written (read); why not in `why` when given.
    bool saveToFile(const std::string& fileName, std::string* why = nullptr);
    bool loadFromFile(const std::string& fileName, std::string* why = nullptr);

    void setPosition(float x, float y);
    void setWidth(float width);
    float getWidth();
    float getHeight();
    ofRectangle getShape();

    // The header buttons, for those who want to know where to click.
    ofRectangle getLoadButton();
    ofRectangle getSaveButton();

private:
    void drawHeader() const override;
    ofxBaseGui* headerPressed(float x, float y) override;
    void relayout();
    bool takesMouse() const;
    ofRectangle button(int fromRight) const;

    void onMousePressed(ofMouseEventArgs& e);
    void onMouseDragged(ofMouseEventArgs& e);
    void onMouseReleased(ofMouseEventArgs& e);

    std::string fileName = "settings.xml";
    float x = ofxGuiStyle::defaultX;
    float y = ofxGuiStyle::defaultY;
    float width = ofxGuiStyle::defaultWidth;
    int64_t lastDrawnFrame = -2;
    ofxBaseGui* dragging = nullptr;
    bool listening = false;
};
