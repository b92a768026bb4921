// What the window shows and what the keys do: normal and compact mode, the
// pictures beside the panel with their status texts, and the window sizes.
#include <filesystem>

#include "AppFixture.h"
#include "ScreenCheck.h"

namespace {
// Three lines in the window (its widest the first), one in the compact strip.
const char* const kNoCameraWidest = "No camera is attached yet:";
const char* const kNoCameraCompact = "No camera attached yet";

std::vector<uint8_t> pixelsOf(const ofPixels& p) { return std::vector<uint8_t>(p.getData(), p.getData() + p.size()); }
}  // namespace

class DisplayTest : public AppTest {
protected:
    // Steps frames until the window has this size and the drawing fills it.
    bool windowBecomes(int width, int height) {
        for (int i = 0; i < 200; ++i) {
            const ofPixels shown = drawnFrame();
            if (ofGetWindowWidth() == width && ofGetWindowHeight() == height && int(shown.getWidth()) == width &&
                int(shown.getHeight()) == height)
                return true;
        }
        return false;
    }

    // The window size leaving compact mode gives, from what the panel reports.
    std::pair<int, int> expectedNormalSize(const ofApp& a) {
        const int count = int(a.grabbers.size());
        const int width = int(app->gui.getWidth() + 80 + count * a.camWidth);
        const float panel = app->gui.getShape().getHeight() + 80;
        const int stacked = count * a.camHeight;
        return {width, panel >= float(stacked) ? int(panel) : stacked};
    }

    // Keys m and m: compact, then normal mode sized for the cameras.
    void sizeForCameras() {
        ofAppRunnerSendKey('m');
        ASSERT_TRUE(windowBecomes(300, 30));
        const auto [w, h] = expectedNormalSize(*app);
        ofAppRunnerSendKey('m');
        ASSERT_TRUE(windowBecomes(w, h)) << "expected " << w << " x " << h;
    }

    // Key m: a 300 x 30 strip lit only by the text at (10, 10).
    void expectCompactStripShows(const std::string& text) {
        ofAppRunnerSendKey('m');
        ASSERT_TRUE(windowBecomes(300, 30));
        const ofPixels shown = drawnFrame();
        const Box all = litBox(shown, whole(shown));
        EXPECT_EQ(all.x0, 10);
        EXPECT_EQ(all.y0, 10 - OF_BITMAP_CAP_HEIGHT);
        EXPECT_NEAR(all.x1, 10 + ofBitmapStringWidth(text), 2);
    }

    // Two cameras at 640 x 480, frames flowing.
    void launchTwoCameras() {
        writeSettings(keys(640, 480, 0, 0));
        launch(2);
        ASSERT_TRUE(stepUntil([&] { return app->grabbers[0]->getPixels().isAllocated() && app->grabbers[1]->isFrameNew(); }));
    }
};

TEST_F(DisplayTest, NoCameraNormalModeShowsTheNoticeAndThePanel) {
    writeSettings(keys(640, 480, 0, 0));
    launch(0);
    ofPixels shown = drawnFrame();
    ASSERT_EQ(shown.getWidth(), 300u);
    // The panel is only its header at (10, 10); the notice stands below it.
    const Box panel = litBox(shown, {0, 0, 300, 40});
    EXPECT_EQ(panel.x0, 10);
    EXPECT_EQ(panel.y0, 10);
    const Box notice = litBox(shown, {0, 40, 300, 100});
    EXPECT_EQ(notice.x0, 20);
    EXPECT_EQ(notice.y0, 50 - OF_BITMAP_CAP_HEIGHT);
    EXPECT_LE(notice.y1, 53 + 2 * OF_BITMAP_LINE_HEIGHT);
    EXPECT_GT(notice.y1, 53 + OF_BITMAP_LINE_HEIGHT);
    EXPECT_NEAR(notice.x1, 20 + ofBitmapStringWidth(kNoCameraWidest), 2);

    ofAppRunnerSendKey('g');
    shown = drawnFrame();
    const Box all = litBox(shown, whole(shown));
    EXPECT_EQ(all.x0, notice.x0) << "with the panel hidden only the notice is lit";
    EXPECT_EQ(all.y0, notice.y0);
}

TEST_F(DisplayTest, NoCameraCompactModeShowsOnlyTheNotice) {
    writeSettings(keys(640, 480, 0, 0));
    launch(0);
    expectCompactStripShows(kNoCameraCompact);
}

TEST_F(DisplayTest, NoCameraLeavingCompactModeSizesForThePanel) {
    writeSettings(keys(640, 480, 0, 0));
    launch(0);
    EXPECT_EQ(app->gui.getWidth(), 200.0f);
    sizeForCameras();
    EXPECT_EQ(ofGetWindowWidth(), 280);
}

TEST_F(DisplayTest, TwoCamerasStandBesideThePanelWithTheirTexts) {
    launchTwoCameras();
    EXPECT_EQ(app->gui.getWidth(), 200.0f);
    sizeForCameras();
    const ofPixels shown = drawnFrame();
    const int left[2] = {280, 920};
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const std::vector<uint8_t> picture = pixelsOf(app->grabbers[j]->getPixels());
        bool allWhite = false;
        const Box text = whiteDifferences(shown, left[j], 0, picture, 640, {left[j], 0, left[j] + 640, 480}, allWhite);
        EXPECT_TRUE(allWhite) << "only the white status text covers the picture";
        EXPECT_EQ(text.x0, left[j] + 20);
        EXPECT_EQ(text.y0, 20 - OF_BITMAP_CAP_HEIGHT);
        EXPECT_NEAR(text.x1, left[j] + 20 + ofBitmapStringWidth("FPS=60 Dimension=640 * 480"), 2);
        EXPECT_TRUE(pictureShown(shown, left[j], 0, picture, 640, 480, text));
    }

    // Camera 1 not drawn: its place stays black, camera 2 does not move.
    app->camGroups[0].drawCam = false;
    const ofPixels after = drawnFrame();
    EXPECT_TRUE(litBox(after, {280, 0, 920, 480}).empty());
    const std::vector<uint8_t> second = pixelsOf(app->grabbers[1]->getPixels());
    bool allWhite = false;
    const Box text = whiteDifferences(after, 920, 0, second, 640, {920, 0, 1560, 480}, allWhite);
    EXPECT_TRUE(allWhite);
    EXPECT_EQ(text.x0, 940);
}

TEST_F(DisplayTest, HidingThePanelMovesNoPicture) {
    launchTwoCameras();
    sizeForCameras();
    ofAppRunnerSendKey('g');
    ofPixels shown = drawnFrame();
    EXPECT_TRUE(app->hideGui);
    EXPECT_TRUE(litBox(shown, {0, 0, 280, int(shown.getHeight())}).empty()) << "the panel is gone";
    EXPECT_TRUE(pictureShown(shown, 280, 0, pixelsOf(app->grabbers[0]->getPixels()), 640, 480, {280, 0, 920, 30}));
    ofAppRunnerSendKey('g');
    shown = drawnFrame();
    EXPECT_FALSE(litBox(shown, {0, 0, 280, 100}).empty()) << "the panel is back";
    EXPECT_TRUE(pictureShown(shown, 280, 0, pixelsOf(app->grabbers[0]->getPixels()), 640, 480, {280, 0, 920, 30}));

    // Both pictures and the window ready for the README.
    const std::filesystem::path artifacts = std::filesystem::path(ofGetExecutableDir()) / ".." / "artifacts";
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(ofSavePixelsAsPng(shown, (artifacts / "window-two-cameras.png").string()));
}

TEST_F(DisplayTest, CompactWindowSizesFollowTheConfiguredHeight) {
    // camHeight 240 while the cameras deliver 640 x 480: the height rule uses
    // count x camHeight, or the panel's height plus 80 when that is larger.
    writeSettings(keys(640, 240, 0, 0));
    launch(2);
    ofAppRunnerSendKey('m');
    EXPECT_TRUE(app->minimised);
    ASSERT_TRUE(windowBecomes(300, 30));
    const auto [w, h] = expectedNormalSize(*app);
    EXPECT_EQ(w, 1560);
    EXPECT_EQ(h, std::max(480, int(app->gui.getShape().getHeight() + 80)));
    ofAppRunnerSendKey('m');
    EXPECT_FALSE(app->minimised);
    EXPECT_TRUE(windowBecomes(w, h));
}

TEST_F(DisplayTest, ThreeCamerasCompactShowOnlyTheCount) {
    writeSettings(keys(640, 480, 0, 0));
    launch(3);
    expectCompactStripShows("3 Cameras connected");
}

TEST_F(DisplayTest, OtherKeysDoNothingAndSaveRecallReachTheFile) {
    writeSettings(keys(640, 480, 0, 0));
    launch(1);
    const int width = ofGetWindowWidth(), height = ofGetWindowHeight();
    for (int key : {'M', 'G', 'R', 'S', 'x'}) ofAppRunnerSendKey(key);
    step(2);
    EXPECT_FALSE(app->minimised);
    EXPECT_FALSE(app->hideGui);
    EXPECT_EQ(ofGetWindowWidth(), width);
    EXPECT_EQ(ofGetWindowHeight(), height);
    EXPECT_EQ(readSettings().find("<settings>"), std::string::npos) << "upper-case S saves nothing";

    ofAppRunnerSendKey('s');
    EXPECT_NE(readSettings().find("\t\t<Gain_Cam_1>20</Gain_Cam_1>\n"), std::string::npos);
    EXPECT_NE(readSettings().find("<CAMWIDTH>640</CAMWIDTH>"), std::string::npos) << "the start-up keys stay";
    app->camGroups[0].gain = 40;
    ofAppRunnerSendKey('r');
    EXPECT_EQ(app->camGroups[0].gain.get(), 20);
}

// A camera that cannot be used shows why where its picture would be, below
// its status text, on two lines: which camera, then what stops it.
TEST_F(DisplayTest, ACameraThatCannotBeUsedShowsWhyWhereItsPictureWouldBe) {
    writeSettings(keys(640, 480, 27290, 27291));
    pseye_emu::BusOptions options;
    options.faults = {"claim-busy"};
    launch(1, options);
    sizeForCameras();
    const ofPixels shown = drawnFrame();
    const int left = 280 + 20;  // the panel, its margin, the text's indent
    const Box why = litBox(shown, {280, 40 - OF_BITMAP_CAP_HEIGHT - 2, int(shown.getWidth()), 100});
    EXPECT_EQ(why.x0, left);
    EXPECT_EQ(why.y0, 40 - OF_BITMAP_CAP_HEIGHT);
    EXPECT_GT(why.y1, 40 + OF_BITMAP_LINE_HEIGHT - OF_BITMAP_CAP_HEIGHT) << "two lines";
    EXPECT_NEAR(litBox(shown, {280, 40 - OF_BITMAP_CAP_HEIGHT - 2, int(shown.getWidth()), 42}).x1,
                left + ofBitmapStringWidth("Camera 1 (bus " + std::to_string(bus->camera(0).busNumber()) + " port " +
                                           bus->camera(0).portPath() + "):"),
                2);
}
