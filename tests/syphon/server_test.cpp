/*
 * Drives ofxSyphonServer and reads its frames back with frameshare::Reader, so each published
 * picture is checked as another program would receive it. The fixture opens a window before each
 * test and finishes it afterwards, because publishing a texture needs a current OpenGL context.
 * Tests name a server, publish pixels or a texture, then use newestOf to fetch the frame and
 * listed to see whether the name is visible.
 */
#include <gtest/gtest.h>

#include "FrameShareReader.h"
#include "FrameShareTestSupport.h"
#include "LogCapture.h"
#include "ofMain.h"
#include "ofxSyphon.h"

namespace {

using namespace std::chrono_literals;

bool listed(const std::string& name) {
    for (const auto& s : frameshare::Reader::listServers())
        if (s.name == name) return true;
    return false;
}

// A real window on the test's private X server, so textures live on a real
// OpenGL context, current on this thread.
class Server : public ::testing::Test {
protected:
    void SetUp() override {
        ofSetupOpenGL(64, 64, OF_WINDOW);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches
        // textures without a context.
        ASSERT_TRUE(ofAppRunnerStart(new ofBaseApp)) << "no window: is the test running under Xvfb?";
    }
    void TearDown() override { ofAppRunnerFinish(); }

    // Opens a new reader on each call and waits for a frame numbered above lastSeen: 0 accepts any
    // frame, 1 demands the second. Failures are recorded with EXPECT, since ASSERT can't be used
    // in a function that returns a value; the caller then gets an empty frame.
    static frameshare::Frame newestOf(const std::string& name, uint64_t lastSeen) {
        frameshare::Reader reader;
        frameshare::Frame frame;
        EXPECT_TRUE(reader.open(name));
        EXPECT_EQ(reader.waitForFrame(lastSeen, 5s, frame), frameshare::Reader::Status::frame);
        return frame;
    }
};

TEST_F(Server, IsVisibleOnceNamedAndRenamesInPlace) {
    const std::string first = uniqueServerName("first");
    const std::string second = uniqueServerName("second");
    ofxSyphonServer server;
    EXPECT_FALSE(listed(first));
    server.setName(first);
    EXPECT_TRUE(listed(first));
    EXPECT_EQ(server.getName(), first);
    // Renaming must withdraw the old name at once, or clients would see one server twice.
    server.setName(second);
    EXPECT_FALSE(listed(first));
    EXPECT_TRUE(listed(second));
    const auto p = testPicture(4, 2, 16, 0);
    server.publishPixels(p.data(), 4, 2, 16, true);
    // The first publish comes after the rename, so its arrival shows that the server works under
    // the new name and not just that it is listed.
    EXPECT_EQ(newestOf(second, 0).pixels, p);
}

TEST_F(Server, GoesAwayWithItsObject) {
    const std::string name = uniqueServerName("gone");
    {
        ofxSyphonServer server;
        server.setName(name);
        // Checked inside the block, so that the absence below is known to come from the
        // destructor.
        EXPECT_TRUE(listed(name));
    }
    EXPECT_FALSE(listed(name));
}

TEST_F(Server, PublishesTheWholeTextureFlippedTheOtherWayBitExact) {
    const std::string name = uniqueServerName("texture");
    ofxSyphonServer server;
    server.setName(name);

    ofTexture texture;
    texture.allocate(96, 40, GL_RGBA);
    ASSERT_TRUE(texture.isAllocated());
    ofPixels pixels;
    pixels.allocate(96, 40, OF_PIXELS_RGBA);
    const auto picture = testPicture(96, 40, 96 * 4, 4);
    std::copy(picture.begin(), picture.end(), pixels.getData());
    texture.loadData(pixels);

    server.publishTexture(texture);
    frameshare::Frame frame = newestOf(name, 0);
    EXPECT_EQ(frame.width, 96);
    EXPECT_EQ(frame.height, 40);
    // The frame's flag is the opposite of the texture's own, while the bytes arrive unchanged; the
    // flag alone tells a reader which way up they are.
    EXPECT_EQ(frame.flipped, !texture.getTextureData().bFlipTexture);
    EXPECT_TRUE(frame.pixels == picture);

    // A smaller upload lands at the origin; the texture's whole region is still offered.
    ofPixels small;
    small.allocate(10, 5, OF_PIXELS_RGBA);
    const auto corner = testPicture(10, 5, 40, 8);
    std::copy(corner.begin(), corner.end(), small.getData());
    texture.loadData(small);
    // The pointer overload is used here and the reference one above, so both paths are covered.
    server.publishTexture(&texture);
    // lastSeen is 1 so that the first publish can't be taken for the second.
    frame = newestOf(name, 1);
    ASSERT_EQ(frame.width, 96);
    ASSERT_EQ(frame.height, 40);
    // Small rows are 40 bytes and texture rows 384, so row y is compared at y * 384 in the frame.
    for (int y = 0; y < 5; ++y)
        EXPECT_TRUE(std::equal(corner.begin() + y * 40, corner.begin() + (y + 1) * 40,
                               frame.pixels.begin() + y * 96 * 4)) << "row " << y;
    // From row 5 on, byte 1920, the first picture must still be there, since the small upload
    // didn't reach it.
    EXPECT_TRUE(std::equal(picture.begin() + 5 * 96 * 4, picture.end(), frame.pixels.begin() + 5 * 96 * 4));
    EXPECT_EQ(server.getFrameCount(), 2u);
}

TEST_F(Server, RefusesAnUnallocatedTextureOnStandardOutput) {
    const std::string name = uniqueServerName("unbacked");
    ofxSyphonServer named;
    named.setName(name);
    ofxSyphonServer unnamed;
    ofTexture texture;
    // Captures standard output because the message must be printed there, not sent to the log.
    testing::internal::CaptureStdout();
    named.publishTexture(texture);
    // The texture was never allocated and the next call passes no texture at all; both must give
    // the same line as the named server did.
    unnamed.publishTexture(&texture);
    unnamed.publishTexture(nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string line = "ofxSyphonServer texture is not properly backed.  Cannot draw.\n";
    EXPECT_EQ(printed, line + line + line);
    EXPECT_EQ(named.getFrameCount(), 0u);
    EXPECT_EQ(unnamed.getName(), "");  // nothing published, so not created either
}

// Only this test uses the fixed name, so it cannot meet another test's server.
TEST_F(Server, NeverNamedPublishesAsUntitled) {
    ofxSyphonServer server;
    const auto p = testPicture(3, 3, 12, 2);
    server.publishPixels(p.data(), 3, 3, 12, false);
    // Publishing without a name creates the server under this default, and getName reports it from
    // then on.
    EXPECT_EQ(server.getName(), "Untitled");
    EXPECT_TRUE(listed("Untitled"));
    const frameshare::Frame frame = newestOf("Untitled", 0);
    EXPECT_EQ(frame.pixels, p);
    EXPECT_FALSE(frame.flipped);
}

TEST_F(Server, ALiveNameInUseIsAnErrorAndPublishingGoesNowhere) {
    const std::string name = uniqueServerName("taken");
    ofxSyphonServer first;
    first.setName(name);
    // Must exist before setName, which is the call that logs the error.
    LogCapture log;
    ofxSyphonServer second;
    second.setName(name);
    EXPECT_TRUE(log.contains(OF_LOG_ERROR, "ofxSyphonServer",
                             "a server named \"" + name + "\" is already running; frames published on it go nowhere"));
    const auto p = testPicture(2, 2, 8, 1);
    second.publishPixels(p.data(), 2, 2, 8, false);
    EXPECT_EQ(second.getFrameCount(), 0u);
    // The frame must not end up on the server that owns the name either, so both counts stay at 0.
    EXPECT_EQ(first.getFrameCount(), 0u);
    // The refused server must leave the first one's segment in place.
    EXPECT_TRUE(listed(name));
}

}  // namespace
