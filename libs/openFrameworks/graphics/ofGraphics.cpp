/*
 * Holds the drawing colour, the style stack and the background colour in one process-wide state
 * and sends them to OpenGL. The colour setters store the value and apply it at once;
 * ofGraphicsBeginFrame sends both colours again, so they carry over from frame to frame.
 */
#include "ofGraphics.h"

#include <vector>

#include "ofGLHeaders.h"

namespace {
struct Rgba {
    unsigned char r = 255, g = 255, b = 255, a = 255;
};

struct Style {
    Rgba color;
};

struct GraphicsState {
    Style style;
    std::vector<Style> pushed;
    Rgba background{0, 0, 0, 255};
};

GraphicsState& state() {
    static GraphicsState s;
    return s;
}

// Clamps instead of wrapping: 300 becomes 255 and -5 becomes 0.
unsigned char channel(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

void applyColor() {
    const Rgba& c = state().style.color;
    glColor4ub(c.r, c.g, c.b, c.a);
}

void clearToBackground() {
    const Rgba& c = state().background;
    glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}
}  // namespace

void ofBackground(int r, int g, int b, int a) {
    state().background = {channel(r), channel(g), channel(b), channel(a)};
    clearToBackground();
}

void ofBackground(int gray) { ofBackground(gray, gray, gray); }

void ofSetColor(int r, int g, int b, int a) {
    state().style.color = {channel(r), channel(g), channel(b), channel(a)};
    applyColor();
}

void ofSetColor(int gray) { ofSetColor(gray, gray, gray); }

void ofPushStyle() { state().pushed.push_back(state().style); }

void ofPopStyle() {
    // A pop without a matching push leaves the style unchanged.
    if (state().pushed.empty()) return;
    state().style = state().pushed.back();
    state().pushed.pop_back();
    applyColor();
}

void ofDrawRectangle(float x, float y, float width, float height) { glRectf(x, y, x + width, y + height); }

void ofGraphicsBeginFrame(int framebufferWidth, int framebufferHeight) {
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards, and one unit is one framebuffer pixel.
    glOrtho(0, framebufferWidth, framebufferHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    clearToBackground();
    applyColor();
}

// Makes no OpenGL call; the defaults reach the context at the next ofGraphicsBeginFrame.
void ofGraphicsReset() { state() = GraphicsState{}; }
