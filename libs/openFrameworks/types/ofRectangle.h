#pragma once

// An axis-aligned rectangle in window pixels: (x, y) is the top-left corner.
class ofRectangle {
public:
    ofRectangle() = default;
    ofRectangle(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}

    float getX() const { return x; }
    float getY() const { return y; }
    float getWidth() const { return width; }
    float getHeight() const { return height; }
    bool inside(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }

    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};
