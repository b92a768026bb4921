#pragma once

#include <string>
#include <vector>

// Files dropped on the window and where they were dropped.
class ofDragInfo {
public:
    std::vector<std::string> files;
    float x = 0;
    float y = 0;
};

// A text message sent to the application.
class ofMessage {
public:
    explicit ofMessage(const std::string& text = "") : message(text) {}
    std::string message;
};

// The application's side of the runner: override what you need. The runner
// calls setup once, then update and draw once per frame, and delivers keys and
// mouse between frames; all on the main thread, with the window's OpenGL
// context current. exit runs on the exit event, before the object is deleted.
class ofBaseApp {
public:
    virtual ~ofBaseApp() = default;
    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}
    virtual void windowResized(int, int) {}
    virtual void keyPressed(int) {}
    virtual void keyReleased(int) {}
    virtual void mouseMoved(int, int) {}
    virtual void mouseDragged(int, int, int) {}
    virtual void mousePressed(int, int, int) {}
    virtual void mouseReleased(int, int, int) {}
    virtual void dragEvent(ofDragInfo) {}
    virtual void gotMessage(ofMessage) {}
};
