/*
 * Times publishing an OpenGL texture through a Syphon server against reading the same texture back
 * from the GPU. Both benchmarks need an OpenGL context, so they first ask for the shared window
 * and skip with an error when it cannot be opened. Textures are filled and the server is named
 * before the timed loop.
 */
#include <vector>

#include "BenchSizes.h"
#include "ofMain.h"
#include "ofxSyphon.h"

namespace {

// A window for the OpenGL context, opened once for the whole run.
bool windowOpen() {
    // The static runs the lambda on the first call only, so a failed start is remembered too and
    // later benchmarks skip without trying again.
    static const bool open = [] {
        ofSetupOpenGL(64, 64, OF_WINDOW);
        return ofAppRunnerStart(new ofBaseApp);
    }();
    return open;
}

void filledTexture(ofTexture& texture, int width, int height) {
    ofPixels pixels;
    pixels.allocate(width, height, OF_PIXELS_RGBA);
    for (size_t i = 0; i < pixels.size(); ++i) pixels.getData()[i] = static_cast<unsigned char>(i * 7);
    texture.allocate(width, height, GL_RGBA);
    texture.loadData(pixels);
}

// The anchor: the GPU read-back alone, which publishTexture cannot avoid.
void BM_Anchor_readToPixels(benchmark::State& state) {
    if (!windowOpen()) return state.SkipWithError("no window: run under tests/support/with-xvfb");
    ofTexture texture;
    filledTexture(texture, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ofPixels pixels;
    for (auto _ : state) benchmark::DoNotOptimize(texture.readToPixels(pixels));
}
BENCHMARK(BM_Anchor_readToPixels)->Apply(frameSizes);

void BM_PublishTexture(benchmark::State& state) {
    if (!windowOpen()) return state.SkipWithError("no window: run under tests/support/with-xvfb");
    ofTexture texture;
    filledTexture(texture, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ofxSyphonServer server;
    server.setName(benchServerName("texture"));
    for (auto _ : state) server.publishTexture(texture);
}
BENCHMARK(BM_PublishTexture)->Apply(frameSizes);

}  // namespace

int main(int argc, char** argv) {
    runWithRatios(&argc, argv);
    // The window is finished only after the benchmarks have run, and only if it started.
    if (windowOpen()) ofAppRunnerFinish();
    return 0;
}
