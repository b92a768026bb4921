#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "ofMain.h"

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// The RGBA pixel at (x, y) of rows stored top-down.
inline Rgba at(const ofPixels& p, size_t x, size_t y) {
    const unsigned char* d = p.getData() + (y * p.getWidth() + x) * 4;
    return {d[0], d[1], d[2], d[3]};
}

// An application whose frames are written by the test.
class ScriptedApp : public ofBaseApp {
public:
    std::function<void()> onUpdate;
    std::function<void()> onDraw;
    void update() override {
        if (onUpdate) onUpdate();
    }
    void draw() override {
        if (onDraw) onDraw();
    }
};

// A real window on the test's private X server, driven one frame at a time
// through the runner's stepping functions.
class RunnerFixture : public ::testing::Test {
protected:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    void SetUp() override {
        ofSetupOpenGL(kWidth, kHeight, OF_WINDOW);
        app = new ScriptedApp;
        ASSERT_TRUE(ofAppRunnerStart(app)) << "no window: is the test running under Xvfb?";
    }
    void TearDown() override { ofAppRunnerFinish(); }

    // Runs one frame drawing with draw, and returns what it drew (read
    // before the swap, so nothing else can have touched it).
    ofPixels frame(std::function<void()> draw) {
        ofPixels shown;
        app->onDraw = [&] {
            if (draw) draw();
            ofGrabScreenPixels(shown);
        };
        EXPECT_TRUE(ofAppRunnerStepFrame());
        app->onDraw = nullptr;
        return shown;
    }

    // Resizes the window and runs frames until the drawing reaches its far
    // corner: the window system and Mesa take the new size a frame or so later.
    bool resizeWindow(int width, int height) {
        ofSetWindowShape(width, height);
        for (int i = 0; i < 100; ++i) {
            const ofPixels shown = frame([] { ofBackground(1, 2, 3); });
            if (shown.getWidth() == size_t(width) && shown.getHeight() == size_t(height) &&
                at(shown, width - 1, height - 1) == Rgba{1, 2, 3, 255})
                return true;
        }
        return false;
    }

    ScriptedApp* app = nullptr;
};

