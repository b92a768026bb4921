// The grabber without a camera: its guard, its warnings to the character, its
// initial state and its life without a set-up. No USB is involved.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LogCapture.h"
#include "ofxPS3EyeGrabber.h"

namespace {

// Runs calls on grabbers that never had setup() called and compares what they return and log with
// exact expectations. A table pairs each call with its expected outcome, and a loop runs the rows
// in order on one shared grabber, with a LogCapture collecting the log entries of each row. The
// other tests check the state before set-up, the exit listener's lifetime and the static
// conversion, which needs no grabber object.
struct GuardedOperation {
    std::string name;
    // Results of type bool, int or float are all brought to double, so one comparison with 0.0
    // fits every row: false becomes 0.0. A setter's lambda returns a constant, so for setters only
    // the log entry tests anything.
    std::function<double(ofxPS3EyeGrabber&)> call;  // returns the result, 0 for setters
};

// The name is part of the expectation, not just a label: "getGain" must log under the module
// "ofxPS3EyeGrabber::getGain", so it has to match the method's spelling exactly.
const GuardedOperation kGuarded[] = {
    {"getAutogain", [](ofxPS3EyeGrabber& g) { return double(g.getAutogain()); }},
    {"setAutogain", [](ofxPS3EyeGrabber& g) { g.setAutogain(true); return 0.0; }},
    {"setAutoWhiteBalance", [](ofxPS3EyeGrabber& g) { g.setAutoWhiteBalance(true); return 0.0; }},
    {"getGain", [](ofxPS3EyeGrabber& g) { return double(g.getGain()); }},
    {"setGain", [](ofxPS3EyeGrabber& g) { g.setGain(1); return 0.0; }},
    {"getExposure", [](ofxPS3EyeGrabber& g) { return double(g.getExposure()); }},
    {"setExposure", [](ofxPS3EyeGrabber& g) { g.setExposure(1); return 0.0; }},
    {"getSharpness", [](ofxPS3EyeGrabber& g) { return double(g.getSharpness()); }},
    {"setSharpness", [](ofxPS3EyeGrabber& g) { g.setSharpness(1); return 0.0; }},
    {"getContrast", [](ofxPS3EyeGrabber& g) { return double(g.getContrast()); }},
    {"setContrast", [](ofxPS3EyeGrabber& g) { g.setContrast(1); return 0.0; }},
    {"getBrightness", [](ofxPS3EyeGrabber& g) { return double(g.getBrightness()); }},
    {"setBrightness", [](ofxPS3EyeGrabber& g) { g.setBrightness(1); return 0.0; }},
    {"getHue", [](ofxPS3EyeGrabber& g) { return double(g.getHue()); }},
    {"setHue", [](ofxPS3EyeGrabber& g) { g.setHue(1); return 0.0; }},
    {"getRedBalance", [](ofxPS3EyeGrabber& g) { return double(g.getRedBalance()); }},
    {"setRedBalance", [](ofxPS3EyeGrabber& g) { g.setRedBalance(1); return 0.0; }},
    {"getBlueBalance", [](ofxPS3EyeGrabber& g) { return double(g.getBlueBalance()); }},
    {"setBlueBalance", [](ofxPS3EyeGrabber& g) { g.setBlueBalance(1); return 0.0; }},
    {"setFlip", [](ofxPS3EyeGrabber& g) { g.setFlip(true, true); return 0.0; }},
    {"getWidth", [](ofxPS3EyeGrabber& g) { return double(g.getWidth()); }},
    {"getHeight", [](ofxPS3EyeGrabber& g) { return double(g.getHeight()); }},
    {"getFPS", [](ofxPS3EyeGrabber& g) { return double(g.getFPS()); }},
};

TEST(GrabberWithoutCamera, EveryGuardedOperationWarnsUnderItsOwnNameAndAnswersZero) {
    ofxPS3EyeGrabber grabber;
    for (const auto& op : kGuarded) {
        // A new capture for each row keeps the count at one; a capture shared by the loop would
        // add up the warnings of earlier rows.
        LogCapture log;
        EXPECT_EQ(op.call(grabber), 0.0) << op.name;
        const auto entries = log.entries();
        // Fatal on purpose: with an empty list, reading entries[0] below would be undefined
        // behaviour.
        ASSERT_EQ(entries.size(), 1u) << op.name;
        EXPECT_EQ(entries[0].level, OF_LOG_WARNING);
        EXPECT_EQ(entries[0].module, "ofxPS3EyeGrabber::" + op.name);
        EXPECT_EQ(entries[0].message, "Camera is not initialized.");
    }
}

struct Warning {
    std::string what;
    // Returns nothing, so a row that also checks a result does it inside its lambda. EXPECT_FALSE
    // does not abort, and the log checks still run after it fails.
    std::function<void(ofxPS3EyeGrabber&)> call;
    std::string module, message;
};

TEST(GrabberWithoutCamera, UnsupportedRequestsWarnToTheCharacter) {
    // The 2 and -1 in the messages are the numeric values of OF_PIXELS_RGB and OF_PIXELS_UNKNOWN,
    // so these rows depend on openFrameworks' enum numbering.
    const Warning cases[] = {
        {"RGB", [](ofxPS3EyeGrabber& g) { EXPECT_FALSE(g.setPixelFormat(OF_PIXELS_RGB)); },
         "ofxPS3EyeGrabber::setPixelFormat", "setPixelFormat(): requested pixel format 2 not supported"},
        {"unknown", [](ofxPS3EyeGrabber& g) { EXPECT_FALSE(g.setPixelFormat(OF_PIXELS_UNKNOWN)); },
         "ofxPS3EyeGrabber::setPixelFormat", "setPixelFormat(): requested pixel format -1 not supported"},
        {"verbose", [](ofxPS3EyeGrabber& g) { g.setVerbose(true); }, "ofxPS3EyeGrabber::setVerbose",
         "Not implemented."},
        {"settings", [](ofxPS3EyeGrabber& g) { g.videoSettings(); }, "ofxPS3EyeGrabber::videoSettings",
         "Not implemented.  Call settings (e.g. setAutogain()) directly."},
    };
    ofxPS3EyeGrabber grabber;
    for (const auto& c : cases) {
        LogCapture log;
        c.call(grabber);
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].level, OF_LOG_WARNING) << c.what;
        EXPECT_EQ(entries[0].module, c.module) << c.what;
        EXPECT_EQ(entries[0].message, c.message) << c.what;
    }
}

TEST(GrabberWithoutCamera, RgbaIsTheOnlyFormatAndNeedsNoWord) {
    ofxPS3EyeGrabber grabber;
    LogCapture log;
    EXPECT_TRUE(grabber.setPixelFormat(OF_PIXELS_RGBA));
    EXPECT_EQ(grabber.getPixelFormat(), OF_PIXELS_RGBA);
    EXPECT_FALSE(grabber.setPixelFormat(OF_PIXELS_RGB));
    EXPECT_EQ(grabber.getPixelFormat(), OF_PIXELS_RGBA);
    // The capture spans all four calls: the single entry belongs to the refused RGB request, so
    // accepting RGBA and reading the format logged nothing.
    EXPECT_EQ(log.entries().size(), 1u);
}

TEST(GrabberWithoutCamera, StartsWithAFrameNewUntilTheFirstUpdate) {
    ofxPS3EyeGrabber grabber;
    EXPECT_FALSE(grabber.isInitialized());
    EXPECT_FALSE(grabber.getPixels().isAllocated());
    EXPECT_EQ(grabber.getTexturePtr(), nullptr);
    EXPECT_TRUE(grabber.isFrameNew());
    // Starts after the state queries above, so the silence checked at the end covers update(),
    // isFrameNew() and close() only.
    LogCapture log;
    grabber.update();
    EXPECT_FALSE(grabber.isFrameNew());
    grabber.close();
    EXPECT_TRUE(log.entries().empty());
}

TEST(GrabberWithoutCamera, ListensToTheExitEventForExactlyItsLifetime) {
    // Counted relative to the start, because other listeners may already be registered on this
    // global event.
    const size_t before = ofEvents().exit.size();
    {
        ofxPS3EyeGrabber grabber;
        EXPECT_EQ(ofEvents().exit.size(), before + 1);
        LogCapture log;
        ofEvents().notifyExit();  // nothing held: nothing to stop, nothing said
        EXPECT_TRUE(log.entries().empty());
    }
    EXPECT_EQ(ofEvents().exit.size(), before);
}

TEST(GrabberWithoutCamera, StaticConversionIsTheBitExactOne) {
    const uint8_t group[] = {0, 0, 255, 255};  // a worked example of the definition
    // One group of Y0 = 0, U = 0, Y1 = 255, V = 255 is a 4-byte row giving two RGBA pixels, 8
    // bytes. Both share U and V, so only Y separates 203, 0, 0 from 255, 225, 20.
    uint8_t out[8];
    ofxPS3EyeGrabber::yuv422_to_rgba(group, 4, out, 2, 1);
    const uint8_t expected[] = {203, 0, 0, 255, 255, 225, 20, 255};
    EXPECT_TRUE(std::equal(out, out + 8, expected));
}

}  // namespace
