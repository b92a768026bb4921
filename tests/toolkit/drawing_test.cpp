/*
 * Checks the toolkit's drawing calls by the pixels they leave in the window. A test hands its
 * drawing to the fixture's frame, which steps the runner once and returns the grabbed screen; at
 * then reads single pixels, and boxOf finds how far a colour extends. The texture tests compare
 * with an image made by pattern, in part by reading the texture back without drawing it. Colours
 * must match exactly, so a blended or smoothed pixel counts as a different colour. Frames within a
 * test share one window, so state set in one can show in the next.
 */
#include <GLFW/glfw3.h>

#include "LogCapture.h"
#include "ofAppGLFWWindow.h"
#include "RunnerFixture.h"

namespace {

// The edges are inclusive, and the starting values form an empty box turned inside out, so the
// first matching pixel replaces all four. With no match, left stays at 1 << 30 and right at -1,
// which makes the range checks on the box fail.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// The smallest box holding every pixel of the colour.
Box boxOf(const ofPixels& p, const Rgba& colour) {
    Box b;
    for (size_t y = 0; y < p.getHeight(); ++y)
        for (size_t x = 0; x < p.getWidth(); ++x)
            if (at(p, x, y) == colour) {
                b.left = std::min(b.left, int(x));
                b.right = std::max(b.right, int(x));
                b.top = std::min(b.top, int(y));
                b.bottom = std::max(b.bottom, int(y));
            }
    return b;
}

// Gives every pixel of a small image its own colour, so a shifted or flipped copy is noticed:
// pixel (2, 3) is (14, 33, 195, 255). Red wraps from x = 37 on, where 259 becomes 3. Alpha is full
// so that blending would not change the colours.
ofPixels pattern(int width, int height) {
    ofPixels p;
    p.allocate(width, height, OF_PIXELS_RGBA);
    unsigned char* d = p.getData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, d += 4) {
            d[0] = static_cast<unsigned char>(x * 7);
            d[1] = static_cast<unsigned char>(y * 11);
            d[2] = static_cast<unsigned char>(200 - x - y);
            d[3] = 255;
        }
    return p;
}

using Drawing = RunnerFixture;

TEST_F(Drawing, BackgroundClearsAtOnceAndBecomesTheAutomaticClear) {
    const ofPixels now = frame([] {
        // The red square comes first so that (0, 0) shows the background only if ofBackground
        // clears in the middle of the frame.
        ofSetColor(255, 0, 0);
        ofDrawRectangle(0, 0, 50, 50);
        ofBackground(10, 20, 30, 255);
    });
    EXPECT_EQ(now.getWidth(), size_t(kWidth));
    EXPECT_EQ(now.getHeight(), size_t(kHeight));
    EXPECT_EQ(at(now, 0, 0), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(at(now, kWidth - 1, kHeight - 1), (Rgba{10, 20, 30, 255}));
    // frame skips an empty function but still grabs the screen, so this shows what is there when
    // the application draws nothing.
    const ofPixels next = frame(nullptr);
    EXPECT_EQ(at(next, 5, 5), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(at(next, 200, 100), (Rgba{10, 20, 30, 255}));
}

TEST_F(Drawing, BitmapTextSitsOnItsBaselineInTheDrawingColour) {
    struct Case {
        std::string text;
        float x, y;
    };
    for (const auto& c : std::vector<Case>{{"HELLO", 40, 60}, {"FPS=60 Dimension=640 * 480", 20, 20}, {"10", 10, 10}}) {
        const ofPixels shown = frame([&] {
            ofBackground(0, 0, 0);
            ofSetColor(0, 255, 0);
            ofDrawBitmapString(c.text, c.x, c.y);
        });
        const Box b = boxOf(shown, {0, 255, 0, 255});
        SCOPED_TRACE(c.text);
        // Narrow glyphs such as "1" keep a pixel of space on their left.
        EXPECT_GE(b.left, int(c.x));
        EXPECT_LE(b.left, int(c.x) + 1);
        // The text's width includes blank space after the last glyph, so the rightmost lit pixel
        // lies one to three pixels before x + width.
        EXPECT_LT(b.right, int(c.x + ofBitmapStringWidth(c.text)));
        EXPECT_GE(b.right, int(c.x + ofBitmapStringWidth(c.text)) - 3);
        // None of the texts has a descender, so y is the first row below the letters: HELLO at y =
        // 60 ends in row 59.
        EXPECT_EQ(b.top, int(c.y) - OF_BITMAP_CAP_HEIGHT);
        EXPECT_EQ(b.bottom, int(c.y) - 1);
    }
}

TEST_F(Drawing, PopStyleRestoresTheColour) {
    const ofPixels shown = frame([] {
        ofBackground(0, 0, 0);
        ofSetColor(200, 10, 10);
        ofPushStyle();
        ofSetColor(10, 200, 10);
        ofPushStyle();
        ofSetColor(10, 10, 200);
        // Each square has its own ten columns, so one frame shows the colour at every depth: blue
        // inside both pushes, green after one pop, red after two.
        ofDrawRectangle(0, 0, 10, 10);
        ofPopStyle();
        ofDrawRectangle(10, 0, 10, 10);
        ofPopStyle();
        ofDrawRectangle(20, 0, 10, 10);
    });
    EXPECT_EQ(at(shown, 5, 5), (Rgba{10, 10, 200, 255}));
    EXPECT_EQ(at(shown, 15, 5), (Rgba{10, 200, 10, 255}));
    EXPECT_EQ(at(shown, 25, 5), (Rgba{200, 10, 10, 255}));
    EXPECT_EQ(at(shown, 35, 5), (Rgba{0, 0, 0, 255}));
}

TEST_F(Drawing, TextureDrawsAnUploadInItsTopLeftCornerAtItsOwnSize) {
    ofTexture texture;
    // Larger than the 16 by 8 upload in both directions, to tell the allocated size from the
    // uploaded one.
    texture.allocate(64, 48, GL_RGBA);
    ASSERT_TRUE(texture.isAllocated());
    const ofPixels frameData = pattern(16, 8);
    texture.loadData(frameData);
    EXPECT_EQ(texture.getWidth(), 64);
    EXPECT_EQ(texture.getHeight(), 48);
    const ofTextureData& data = texture.getTextureData();
    EXPECT_NE(data.textureID, 0u);
    EXPECT_EQ(data.textureTarget, GLenum(GL_TEXTURE_RECTANGLE));
    EXPECT_EQ(data.glInternalFormat, GL_RGBA);
    EXPECT_FALSE(data.bFlipTexture);

    const ofPixels shown = frame([&] {
        ofBackground(0, 0, 0);
        // White leaves the texture's colours as they are; another drawing colour would tint them.
        ofSetColor(255);
        texture.draw(100, 0);
    });
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(at(shown, 100 + x, y), at(frameData, x, y)) << x << "," << y;
    // These pixels lie just outside the 64 by 48 area: left of it, right of it and below it.
    EXPECT_EQ(at(shown, 99, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(shown, 100 + 64, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(shown, 100, 48), (Rgba{0, 0, 0, 255}));

    ofPixels back;
    ASSERT_TRUE(texture.readToPixels(back));
    EXPECT_EQ(back.getWidth(), 64u);
    EXPECT_EQ(back.getHeight(), 48u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(at(back, x, y), at(frameData, x, y));
}

TEST_F(Drawing, UploadReallocatesOnlyWhenLargerInEitherDirection) {
    struct Case {
        int width, height;
        float expectWidth, expectHeight;
    };
    ofTexture texture;
    texture.allocate(32, 16, GL_RGBA);
    // The cases share one texture, so their order matters. 8x8 fits into 32x16 and changes
    // nothing; 40x8 is wider, and the result is exactly 40x8, not 40x16; 20x30 is taller than 8
    // and reallocates again, while its repeat fits.
    for (const auto& c : std::vector<Case>{{8, 8, 32, 16}, {40, 8, 40, 8}, {20, 30, 20, 30}, {20, 30, 20, 30}}) {
        const ofPixels upload = pattern(c.width, c.height);
        texture.loadData(upload);
        EXPECT_EQ(texture.getWidth(), c.expectWidth) << c.width << "x" << c.height;
        EXPECT_EQ(texture.getHeight(), c.expectHeight) << c.width << "x" << c.height;
        ofPixels back;
        texture.readToPixels(back);
        // The last pixel of the upload arrives only if the texture covers its full width and
        // height.
        EXPECT_EQ(at(back, c.width - 1, c.height - 1), at(upload, c.width - 1, c.height - 1));
    }
    ofTexture fresh;
    fresh.loadData(pattern(5, 3));
    EXPECT_TRUE(fresh.isAllocated());
    EXPECT_EQ(fresh.getWidth(), 5);
}

TEST_F(Drawing, TextureRefusesAnEmptySize) {
    LogCapture log;
    for (const auto& size : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {-1, 5}}) {
        ofTexture texture;
        texture.allocate(size.first, size.second, GL_RGBA);
        EXPECT_FALSE(texture.isAllocated());
    }
    // One error is expected for each refused size, so a second message about the same texture
    // would fail the count.
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.level, OF_LOG_ERROR);
        EXPECT_EQ(e.module, "ofTexture");
    }
}

TEST_F(Drawing, WindowShapeIsSetAndReadBack) {
    ofSetWindowShape(400, 300);
    // The requested size is reported at once, before any frame has run. GLFW is asked only after
    // resizeWindow has stepped frames until the drawing fills the new size.
    EXPECT_EQ(ofGetWidth(), 400);
    EXPECT_EQ(ofGetHeight(), 300);
    EXPECT_EQ(ofGetWindowWidth(), 400);
    EXPECT_EQ(ofGetWindowHeight(), 300);
    ASSERT_TRUE(resizeWindow(400, 300));
    int w = 0, h = 0;
    glfwGetWindowSize(ofGetGLFWWindow(), &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    const ofPixels shown = frame([] { ofBackground(1, 2, 3); });
    EXPECT_EQ(shown.getWidth(), 400u);
    EXPECT_EQ(shown.getHeight(), 300u);
}

TEST_F(Drawing, ScreenSavesAsPng) {
    frame([] { ofBackground(0, 128, 255); });
    // The process id keeps test processes running side by side from writing to the same file.
    const std::string path = ::testing::TempDir() + "toolkit_screen_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(ofSaveScreen(path));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char signature[8] = {};
    EXPECT_EQ(fread(signature, 1, 8, f), 8u);
    fclose(f);
    // A PNG file carries these letters in bytes two to four of its signature; the first byte is
    // not ASCII.
    EXPECT_EQ(signature[1], 'P');
    EXPECT_EQ(signature[2], 'N');
    EXPECT_EQ(signature[3], 'G');
    // Between frames the grab reads what the last frame showed.
    ofPixels shown;
    ASSERT_TRUE(ofGrabScreenPixels(shown));
    EXPECT_EQ(at(shown, 3, 3), (Rgba{0, 128, 255, 255}));
    std::remove(path.c_str());
}

}  // namespace
