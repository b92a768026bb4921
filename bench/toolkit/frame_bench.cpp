/*
 * Times whole application frames: an empty one, one with the control panel, and one with two
 * camera pictures and the panel. The benchmarks share a single window and hand runFrames a drawing
 * function, which the application calls from draw() while the timed loop steps frames. The empty
 * frame is registered first, so its time is known when the reporter prints the others as multiples
 * of it.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "ofMain.h"
#include "ofxGui.h"

namespace {

// The application's window at the size of a two-camera layout.
class BenchApp : public ofBaseApp {
public:
    // Empty between benchmarks; draw() then does nothing.
    std::function<void()> drawFrame;
    void draw() override {
        if (drawFrame) drawFrame();
    }
};

BenchApp* app() {
    static BenchApp* const instance = [] {
        ofSetupOpenGL(1560, 960, OF_WINDOW);
        // With vertical sync on, a frame would wait for the display and the timings would show its
        // refresh rate instead of the drawing cost.
        ofSetVerticalSync(false);
        auto* a = new BenchApp;
        // A failed start is kept as null for the whole run, so callers must test app() before
        // using it.
        return ofAppRunnerStart(a) ? a : nullptr;
    }();
    return instance;
}

// Two cameras' thirteen controls, as the application's panel shows them.
struct Controls {
    ofParameterGroup settings;
    ofParameterGroup cams[2];
    ofParameter<bool> switches[2][5];
    ofParameter<int> sliders[2][8];
    ofxPanel panel;
    // Builds one group per camera inside the settings group, then hands the whole tree to the
    // panel. The camera number is part of each name, as in "Slider 3 Cam 2", which starts at 20 *
    // 3 = 60; the highest start value is 20 * 7 = 140, inside the range 0 to 255.
    Controls() {
        settings.setName("settings");
        for (int c = 0; c < 2; ++c) {
            const std::string n = std::to_string(c + 1);
            cams[c].setName("cam " + n);
            for (int i = 0; i < 5; ++i) cams[c].add(switches[c][i].set("Switch " + std::to_string(i) + " Cam " + n, true));
            for (int i = 0; i < 8; ++i)
                cams[c].add(sliders[c][i].set("Slider " + std::to_string(i) + " Cam " + n, 20 * i, 0, 255));
            settings.add(cams[c]);
        }
        panel.setup(settings);
    }
};

void runFrames(benchmark::State& state, std::function<void()> draw) {
    if (!app()) return state.SkipWithError("no window: run under tests/support/with-xvfb");
    app()->drawFrame = std::move(draw);
    for (auto _ : state) ofAppRunnerStepFrame();
    // The drawing functions capture locals of the calling benchmark by reference, so the hook must
    // be cleared before those locals go out of scope.
    app()->drawFrame = nullptr;
}

void BM_Anchor_EmptyFrame(benchmark::State& state) { runFrames(state, [] { ofBackground(0, 0, 0); }); }
BENCHMARK(BM_Anchor_EmptyFrame)->Unit(benchmark::kMillisecond);

void BM_PanelFrame(benchmark::State& state) {
    Controls controls;
    runFrames(state, [&] {
        ofBackground(0, 0, 0);
        controls.panel.draw();
    });
}
BENCHMARK(BM_PanelFrame)->Unit(benchmark::kMillisecond);

// What the frame loop and the display do per camera: a 640x480 upload into
// the 1920x1080 texture, the texture drawn, the status line.
void BM_TwoCameraFrame(benchmark::State& state) {
    // Tested here as well as in runFrames, because the textures allocated below already need the
    // OpenGL context.
    if (!app()) return state.SkipWithError("no window: run under tests/support/with-xvfb");
    Controls controls;
    ofPixels frame;
    frame.allocate(640, 480, OF_PIXELS_RGBA);
    ofTexture textures[2];
    for (auto& t : textures) t.allocate(1920, 1080, GL_RGBA);
    runFrames(state, [&] {
        ofBackground(0, 0, 0);
        for (int j = 0; j < 2; ++j) {
            textures[j].loadData(frame);
            // The pictures start at x = 280 and x = 920; a second 640-pixel column ends at 1560,
            // the window's width.
            textures[j].draw(280 + 640 * j, 0);
            ofDrawBitmapString("FPS=60 Dimension=640 * 480", 300 + 640 * j, 20);
        }
        controls.panel.draw();
    });
}
BENCHMARK(BM_TwoCameraFrame)->Unit(benchmark::kMillisecond);

// Prints each result's time as a multiple of the anchor measured in this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            // Later results are divided by this one: with an anchor of 2 ms, a 3 ms frame prints
            // as 1.50. The anchor's own line reads 1.00.
            if (name.find("Anchor") != std::string::npos) anchor = run.GetAdjustedRealTime();
            if (anchor > 0)
                std::printf("  %s: %.2f x the empty frame\n", name.c_str(), run.GetAdjustedRealTime() / anchor);
        }
    }

private:
    // Zero means not measured yet, for instance when a filter leaves the anchor out; no ratio is
    // printed then.
    double anchor = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (app()) ofAppRunnerFinish();
    return 0;
}
