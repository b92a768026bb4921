#pragma once

#include <string>

// Immediate drawing in window pixels (origin top-left, y down) with the
// current drawing colour. Main thread only, with the window's context current.

// Clears the window at once and makes this the colour of every later frame's
// automatic clear.
void ofBackground(int r, int g, int b, int a = 255);
void ofBackground(int gray);
void ofSetColor(int r, int g, int b, int a = 255);
void ofSetColor(int gray);

// Styles nest: each pop restores what the matching push saw, drawing colour included.
void ofPushStyle();
void ofPopStyle();

void ofDrawRectangle(float x, float y, float width, float height);

// Text in the toolkit's fixed-size bitmap font (ASCII; '\n' starts a new line).
// y is the baseline of the first line: capital letters and digits fill the
// OF_BITMAP_CAP_HEIGHT rows above it (y - 7 to y - 1), descenders go below it.
// The first glyph starts at x; glyphs are proportional, about 6 pixels apart
// (ofBitmapStringWidth measures a text); lines are OF_BITMAP_LINE_HEIGHT apart.
constexpr int OF_BITMAP_CAP_HEIGHT = 7;
constexpr int OF_BITMAP_LINE_HEIGHT = 12;
void ofDrawBitmapString(const std::string& text, float x, float y);
// Width in pixels of the widest line of text in the bitmap font.
float ofBitmapStringWidth(const std::string& text);

// The runner's part: the start of every frame's drawing on a framebuffer of
// this size (projection, blending, the automatic clear).
void ofGraphicsBeginFrame(int framebufferWidth, int framebufferHeight);
// Forgets styles left pushed and resets the colours, when a run starts.
void ofGraphicsReset();
