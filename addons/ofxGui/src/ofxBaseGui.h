#pragma once

#include <string>

#include "ofRectangle.h"
#include "ofxGuiStyle.h"

// One row (or block of rows) of a panel. Elements are laid out top to bottom
// by their group before they are drawn or asked about the mouse.
class ofxBaseGui {
public:
    virtual ~ofxBaseGui() = default;

    // Places the element with its top-left corner at (x, y); returns its height.
    virtual float layout(float x, float y, float width) {
        shape = ofRectangle(x, y, width, ofxGuiStyle::rowHeight);
        return shape.height;
    }
    virtual void draw() const = 0;
    // A press inside the element's shape. Returns the element that should
    // receive the drags that follow, or null.
    virtual ofxBaseGui* mousePressed(float x, float y) = 0;
    virtual void mouseDragged(float, float) {}

    const ofRectangle& getShape() const { return shape; }
    float getWidth() const { return shape.width; }
    float getHeight() const { return shape.height; }

protected:
    ofRectangle shape;
};
