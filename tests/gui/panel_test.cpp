#include <sys/stat.h>

#include <string>
#include <vector>

#include "RunnerFixture.h"
#include "ofxGui.h"

// This test stands in for the settings file, to see what the header buttons
// reach: these definitions take the place of the library's.
namespace {
std::vector<std::string> fileCalls;
}
bool ofxGuiSaveToFile(ofParameterGroup& group, const std::string& fileName, std::string*) {
    fileCalls.push_back("save " + group.getName() + " " + fileName);
    return true;
}
bool ofxGuiLoadFromFile(ofParameterGroup& group, const std::string& fileName, std::string*) {
    fileCalls.push_back("load " + group.getName() + " " + fileName);
    return true;
}

namespace {

using namespace ofxGuiStyle;

// A camera's thirteen controls, as the application builds them.
class CameraControls : public ofParameterGroup {
public:
    ofParameter<bool> drawCam, autoGain, autoWhiteBalance, flipHorizontal, flipVertical;
    ofParameter<int> exposure, gain, brightness, sharpness, contrast, redBalance, blueBalance, hue;

    // The index counts from 0 and the names from 1, so setup(0) makes the group "cam 1", the name
    // later passed to getGroup().
    void setup(int index) {
        const std::string n = std::to_string(index + 1);
        setName("cam " + n);
        drawCam.set("Draw Cam " + n, true);
        autoGain.set("Auto gain Cam " + n, true);
        autoWhiteBalance.set("Auto Balance Cam " + n, true);
        flipHorizontal.set("Flip Horizontal Cam " + n, false);
        flipVertical.set("Flip Vert Cam " + n, false);
        exposure.set("Exposure Cam " + n, 120, 0, 255);
        gain.set("Gain Cam " + n, 20, 0, 63);
        brightness.set("Brightness Cam " + n, 20, 0, 255);
        sharpness.set("Sharpness Cam " + n, 255, 0, 255);
        contrast.set("Contrast Cam " + n, 37, 0, 255);
        redBalance.set("Red Balance Cam " + n, 128, 0, 255);
        blueBalance.set("Blue Balance Cam " + n, 128, 0, 255);
        hue.set("Hue Cam " + n, 143, 0, 255);
        // This order fixes the rows of the panel and so the control numbers used in the tests: 0
        // is drawCam, 3 flipHorizontal, 5 exposure, 6 gain, 7 brightness, 12 hue. Moving an entry
        // sends the clicks to another control.
        add(drawCam, autoGain, autoWhiteBalance, flipHorizontal, flipVertical, exposure, gain, brightness, sharpness,
            contrast, redBalance, blueBalance, hue);
    }
};

// The distance from the top of one row to the top of the next.
constexpr float row = rowHeight + spacing;

class Panel : public RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        ASSERT_TRUE(resizeWindow(400, 600));
        for (int i = 0; i < 2; ++i) {
            cams[i].setup(i);
            settings.add(cams[i]);
        }
        settings.setName("settings");
        panel.setup(settings, "settings.xml");
        // The list is global, so it is emptied last: it could otherwise still hold calls from an
        // earlier test or from panel.setup().
        fileCalls.clear();
    }
    void TearDown() override {
        // The lambdas the tests draw with capture the fixture and test locals by reference, so the
        // callback is dropped before the base class tears down.
        app->onDraw = nullptr;
        RunnerFixture::TearDown();
    }

    // Runs a frame that draws the panel (or not), ready for the mouse.
    void drawnFrame(bool drawPanel = true) {
        frame([&] {
            ofBackground(0, 0, 0);
            if (drawPanel) panel.draw();
        });
    }
    // The middle of control k (0-based) of camera cam, from the panel's layout.
    float controlY(int cam, int k) {
        // The shape starts at the group's header, so one row is skipped before counting k: control
        // 3 has its middle at g.y + 4 * row + rowHeight / 2. The shape is read afresh on each
        // call, so the result follows a group that has moved.
        const ofRectangle g = panel.getGroup(cams[cam].getName())->getShape();
        return g.y + row + k * row + rowHeight / 2;
    }
    void click(float x, float y) {
        ofAppRunnerSendMouse(ofMouseEventArgs::Pressed, x, y, 0);
        ofAppRunnerSendMouse(ofMouseEventArgs::Released, x, y, 0);
    }
    // Where the panel's controls begin and end horizontally.
    float left() { return panel.getShape().x; }
    // The last column inside the panel, not one past it: 10 + 200 - 1 = 209. A slider therefore
    // travels 199 pixels from left() to right().
    float right() { return panel.getShape().x + panel.getWidth() - 1; }

    // Members are destroyed in reverse order, so the panel goes before the groups it was set up
    // from.
    CameraControls cams[2];
    ofParameterGroup settings;
    ofxPanel panel;
};

TEST_F(Panel, DefaultPlaceAndSize) {
    const ofRectangle shape = panel.getShape();
    EXPECT_EQ(shape.x, 10);
    EXPECT_EQ(shape.y, 10);
    EXPECT_EQ(panel.getWidth(), 200);
    EXPECT_EQ(shape.width, 200);
    // The header, then per camera its header and thirteen rows.
    EXPECT_EQ(shape.getHeight(), rowHeight + 2 * (spacing + rowHeight + 13 * row));
    EXPECT_EQ(panel.getHeight(), shape.getHeight());
}

TEST_F(Panel, ClicksFlipTogglesAndSetSliders) {
    struct Case {
        const char* what;
        int cam, control;
        float x;
        std::function<int()> read;
        int expected;
    };
    // The cases share one panel and run in order: the second needs the first to have switched the
    // toggle on. Slider values round to the nearest integer: half of Gain's 0 to 63 is 31.5 and
    // reads 32, a quarter of Hue's 0 to 255 is 63.75 and reads 64.
    const std::vector<Case> cases = {
        {"toggle Flip Horizontal Cam 1 on", 0, 3, 50, [&] { return int(cams[0].flipHorizontal.get()); }, 1},
        {"toggle Flip Horizontal Cam 1 off again", 0, 3, 150, [&] { return int(cams[0].flipHorizontal.get()); }, 0},
        {"toggle Draw Cam 2 off", 1, 0, 20, [&] { return int(cams[1].drawCam.get()); }, 0},
        {"slider Exposure Cam 1 at the left edge", 0, 5, left(), [&] { return cams[0].exposure.get(); }, 0},
        {"slider Exposure Cam 1 at the right edge", 0, 5, right(), [&] { return cams[0].exposure.get(); }, 255},
        {"slider Gain Cam 2 in the middle", 1, 6, (left() + right()) / 2, [&] { return cams[1].gain.get(); }, 32},
        {"slider Hue Cam 2 at a quarter", 1, 12, left() + 199 / 4.0f, [&] { return cams[1].hue.get(); }, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drawnFrame();
        click(c.x, controlY(c.cam, c.control));
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(Panel, DragsMoveASliderAndStayOnItBeyondItsEnds) {
    std::vector<int> told;
    cams[0].brightness.newListener([&](int& v) { told.push_back(v); });
    drawnFrame();
    const float y = controlY(0, 7);
    ofAppRunnerSendMouse(ofMouseEventArgs::Pressed, left(), y, 0);
    // A frame drawn in mid-drag must not make the slider let go.
    drawnFrame();
    // The pointer is now 40 pixels below where it was pressed, yet only x counts: halfway is
    // 127.5, which rounds to 128.
    ofAppRunnerSendMouse(ofMouseEventArgs::Dragged, (left() + right()) / 2, y + 40, 0);
    EXPECT_EQ(cams[0].brightness.get(), 128);
    // x = 390 lies past the panel's last column, 209, so the value stops at the slider's maximum.
    ofAppRunnerSendMouse(ofMouseEventArgs::Dragged, 390, y + 200, 0);
    EXPECT_EQ(cams[0].brightness.get(), 255);
    ofAppRunnerSendMouse(ofMouseEventArgs::Released, 390, y, 0);
    ofAppRunnerSendMouse(ofMouseEventArgs::Dragged, left(), y, 0);
    EXPECT_EQ(cams[0].brightness.get(), 255) << "a drag after the release moves nothing";
    EXPECT_EQ(told, (std::vector<int>{0, 128, 255}));
    EXPECT_EQ(cams[0].contrast.get(), 37) << "the row below was not touched";
}

TEST_F(Panel, CollapsingASubPanelChangesTheHeight) {
    const float full = panel.getShape().getHeight();
    drawnFrame();
    const ofRectangle cam1 = panel.getGroup("cam 1")->getShape();
    // The box sits one padding in from the header's right edge; half its size further left is its
    // centre.
    const float boxX = cam1.x + cam1.width - padding - boxSize / 2;
    click(boxX, cam1.y + rowHeight / 2);
    EXPECT_TRUE(panel.getGroup("cam 1")->isMinimized());
    // Only the thirteen control rows go; the header stays, or there would be nothing to click to
    // open the group again.
    EXPECT_EQ(panel.getShape().getHeight(), full - 13 * row);
    // Camera 2 moved up: its first toggle is now where camera 1's second was.
    drawnFrame();
    click(50, controlY(1, 0));
    EXPECT_FALSE(cams[1].drawCam.get());
    EXPECT_TRUE(cams[0].drawCam.get());
    drawnFrame();
    click(boxX, cam1.y + rowHeight / 2);
    EXPECT_EQ(panel.getShape().getHeight(), full);
    // A click on the header away from the box does nothing.
    drawnFrame();
    click(cam1.x + 20, cam1.y + rowHeight / 2);
    EXPECT_FALSE(panel.getGroup("cam 1")->isMinimized());
}

TEST_F(Panel, APanelThatIsNotDrawnIgnoresTheMouse) {
    // The layout is known from setup on, so the position can be computed before anything is drawn.
    const float y = controlY(0, 3);
    click(50, y);  // before any frame
    EXPECT_FALSE(cams[0].flipHorizontal.get());
    drawnFrame(false);
    click(50, y);
    EXPECT_FALSE(cams[0].flipHorizontal.get());
    drawnFrame(true);
    drawnFrame(false);  // drawn once, but not in the most recent frame
    click(50, y);
    EXPECT_FALSE(cams[0].flipHorizontal.get());
    drawnFrame(true);
    click(50, y);
    EXPECT_TRUE(cams[0].flipHorizontal.get());
    click(500, y);  // outside the panel
    EXPECT_TRUE(cams[0].flipHorizontal.get());
}

TEST_F(Panel, HeaderButtonsSaveAndLoadThePanelsGroup) {
    drawnFrame();
    const ofRectangle save = panel.getSaveButton(), load = panel.getLoadButton();
    EXPECT_GT(save.x, load.x);
    click(save.x + save.width / 2, save.y + save.height / 2);
    click(load.x + load.width / 2, load.y + load.height / 2);
    panel.saveToFile("other.xml");
    const std::vector<std::string> expected = {"save settings settings.xml", "load settings settings.xml",
                                               "save settings other.xml"};
    EXPECT_EQ(fileCalls, expected);
}

TEST_F(Panel, OutOfRangeValuesAreShownWithAFullBar) {
    // Assignment does not enforce the range: Gain ends at 63 but keeps 100. Drawing has to limit
    // the bar without writing a limited value back.
    cams[0].gain = 100;
    ofPixels shown;
    frame([&] {
        ofBackground(0, 0, 0);
        panel.draw();
        ofGrabScreenPixels(shown);
    });
    EXPECT_EQ(cams[0].gain.get(), 100);
    const int y = int(controlY(0, 6)) + 7;
    EXPECT_EQ(at(shown, size_t(right()), size_t(y)), (Rgba{accent.r, accent.g, accent.b, 255}));
    cams[0].gain = -5;
    frame([&] {
        ofBackground(0, 0, 0);
        panel.draw();
        ofGrabScreenPixels(shown);
    });
    // Below the minimum the bar is empty, so even the leftmost column shows the row's background.
    EXPECT_EQ(at(shown, size_t(left()), size_t(y)), (Rgba{rowBackground.r, rowBackground.g, rowBackground.b, 255}));
}

TEST_F(Panel, ScreenshotOfTwoCameras) {
    cams[1].autoGain = false;
    cams[1].gain = 45;
    // The result is ignored because the directory may already exist; if it could not be made,
    // saving the PNG below fails the test.
    mkdir(EYESHARE_ARTIFACTS_DIR, 0755);
    const std::string path = std::string(EYESHARE_ARTIFACTS_DIR) + "/panel.png";
    ofPixels shown;
    frame([&] {
        ofBackground(0, 0, 0);
        panel.draw();
        ofGrabScreenPixels(shown);
    });
    ASSERT_TRUE(ofSavePixelsAsPng(shown, path));
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 1000);
}

}  // namespace
