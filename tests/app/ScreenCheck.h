#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "ofPixels.h"

// Rectangles in window pixels, inclusive of x0/y0, exclusive of x1/y1.
struct Box {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    void add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
};

inline const uint8_t* pixelAt(const ofPixels& p, int x, int y) { return p.getData() + (size_t(y) * p.getWidth() + x) * 4; }

inline bool isBlack(const uint8_t* px) { return px[0] == 0 && px[1] == 0 && px[2] == 0; }
inline bool isWhite(const uint8_t* px) { return px[0] == 255 && px[1] == 255 && px[2] == 255; }

// The bounding box of the pixels in `area` that are not black.
inline Box litBox(const ofPixels& p, Box area) {
    Box found;
    area.x1 = std::min<int>(area.x1, int(p.getWidth()));
    area.y1 = std::min<int>(area.y1, int(p.getHeight()));
    for (int y = std::max(0, area.y0); y < area.y1; ++y)
        for (int x = std::max(0, area.x0); x < area.x1; ++x)
            if (!isBlack(pixelAt(p, x, y))) found.add(x, y);
    return found;
}

inline Box whole(const ofPixels& p) { return {0, 0, int(p.getWidth()), int(p.getHeight())}; }

// The box of the pixels in `area` that differ from an RGBA picture drawn
// with its top-left corner at (left, top); every differing pixel must be white.
inline Box whiteDifferences(const ofPixels& p, int left, int top, const std::vector<uint8_t>& picture, int width,
                            Box area, bool& allWhite) {
    Box found;
    allWhite = true;
    for (int y = area.y0; y < area.y1; ++y)
        for (int x = area.x0; x < area.x1; ++x) {
            const uint8_t* shown = pixelAt(p, x, y);
            const uint8_t* expected = picture.data() + (size_t(y - top) * width + (x - left)) * 4;
            if (shown[0] != expected[0] || shown[1] != expected[1] || shown[2] != expected[2]) {
                found.add(x, y);
                if (!isWhite(shown)) allWhite = false;
            }
        }
    return found;
}

// True when the picture fills the area at (left, top), outside `except`.
inline bool pictureShown(const ofPixels& p, int left, int top, const std::vector<uint8_t>& picture, int width,
                         int height, Box except) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            if (x >= except.x0 && x < except.x1 && y >= except.y0 && y < except.y1) continue;
            const uint8_t* shown = pixelAt(p, x, y);
            const uint8_t* expected = picture.data() + (size_t(y - top) * width + (x - left)) * 4;
            if (shown[0] != expected[0] || shown[1] != expected[1] || shown[2] != expected[2]) return false;
        }
    return true;
}
