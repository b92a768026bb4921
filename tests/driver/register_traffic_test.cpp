// The exact control traffic of every camera operation, transfer by transfer,
// against the emulated camera's log.
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "TrafficScript.h"
#include "register_tables.h"

namespace {

// Compares the control transfers that camera operations cause with a script of the expected ones.
// A test gets its camera from the fixture, clears the emulated camera's log, runs one operation,
// builds a TrafficScript and matches it against the log, so order and number of transfers count as
// well as values. The later tests cover cameras that fail to open, stay busy or stop answering,
// where the point is often that nothing is sent. Clearing the log just before the operation
// matters, since traffic left from init or start would otherwise be matched too.
class RegisterTraffic : public DriverTest {
protected:
    // The one camera of a new bus, not yet opened; null if there is not one.
    CameraPtr onlyCamera(const std::vector<std::string>& faults = {}) {
        pseye_emu::BusOptions options;
        options.faults = faults;
        auto cams = startCameras(options);
        return cams.size() == 1 ? cams[0] : nullptr;
    }
    // Returns null if init fails as well, so callers assert on the pointer before using it. The
    // log is cleared after init, and a test therefore sees only the traffic it causes itself.
    CameraPtr openCamera(const std::vector<std::string>& faults = {}) {
        CameraPtr cam = onlyCamera(faults);
        if (!cam || !cam->init(640, 480, 60)) return nullptr;
        emulated().clearLog();
        return cam;
    }
};

// The traffic of one whole init, the same for each size the tests request, because the mode and
// rate are sent by start. It ends with 0xe0 set to 0x09 and the LED off, the same two steps that
// stop sends, so an initialised camera is not streaming yet.
void expectInitSequence(TrafficScript& s) {
    s.bridgeWrite(0xe7, 0x3a);
    s.bridgeWrite(0xe0, 0x08);
    s.bridgeWrite(0xf1, 0x42);
    s.sensorWrite(0x12, 0x80);
    for (uint8_t reg : {0x0a, 0x0a, 0x0b, 0x0b}) s.sensorRead(reg);
    // The script walks the driver's own tables, so a match proves that each entry is sent in order
    // but not that the entries are right. A wrong value would change both sides alike; the table
    // sizes and register values checked in the init test are there for that.
    for (const auto& pair : ps3eye::ov534_reg_initdata) s.bridgeWrite(pair.reg, pair.value);
    s.led(true);
    for (const auto& pair : ps3eye::ov772x_reg_initdata) s.sensorWrite(pair.reg, pair.value);
    s.bridgeWrite(0xe0, 0x09);
    s.led(false);
}

TEST_F(RegisterTraffic, InitResetsProbesAndProgramsBridgeAndSensor) {
    auto cams = startCameras({});
    ASSERT_EQ(cams.size(), 1u);
    ASSERT_TRUE(cams[0]->init(1920, 1080, 60));
    TrafficScript expected;
    expectInitSequence(expected);
    expected.expectMatches(emulated().controlLog());

    // The tables as the hardware needs them, independently of the driver's copy.
    EXPECT_EQ(ps3eye::table_size(ps3eye::ov534_reg_initdata), 50u);
    EXPECT_EQ(ps3eye::table_size(ps3eye::ov772x_reg_initdata), 83u);
    // These are read from the emulated registers after the whole sequence, so where a register is
    // written more than once it is the last write that counts.
    EXPECT_EQ(emulated().bridgeRegister(0xc0), 0x50);
    EXPECT_EQ(emulated().bridgeRegister(0xc1), 0x3c);
    EXPECT_EQ(emulated().bridgeRegister(0xe0), 0x09);
    EXPECT_EQ(emulated().sensorRegister(0x0c), 0xd0);
    EXPECT_EQ(emulated().sensorRegister(0x8e), 0x00);
    EXPECT_EQ(emulated().sensorRegister(0x3d), 0x03);
    EXPECT_EQ(emulated().bridgeRegister(0x23) & 0x80, 0);  // LED off
}

TEST_F(RegisterTraffic, SecondInitReprogramsWithoutReopening) {
    // This camera has been through init once already, at 640x480. The second call must send the
    // full sequence again, including the sensor reset, and not just what differs for 320x240.
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    ASSERT_TRUE(cam->init(320, 240, 60));
    TrafficScript expected;
    expectInitSequence(expected);
    expected.expectMatches(emulated().controlLog());
}

TEST_F(RegisterTraffic, StartOfAFreshCameraSendsModeRateAndEveryControl) {
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    cam->start();
    TrafficScript s;
    // Register 0x1d is written six times with different values. Only the log can show that; the
    // register itself would end at 0x00 whatever came before. The first pair names its type so
    // that the braces after it can be deduced.
    for (auto [reg, value] : {std::pair{0x1c, 0x00}, {0x1d, 0x40}, {0x1d, 0x02}, {0x1d, 0x00}, {0x1d, 0x02},
                              {0x1d, 0x58}, {0x1d, 0x00}, {0xc0, 0x50}, {0xc1, 0x3c}})
        s.bridgeWrite(reg, value);
    for (auto [reg, value] : {std::pair{0x12, 0x00}, {0x17, 0x26}, {0x18, 0xa0}, {0x19, 0x07}, {0x1a, 0xf0},
                              {0x29, 0xa0}, {0x2c, 0xf0}, {0x65, 0x20}})
        s.sensorWrite(reg, value);
    s.sensorWrite(0x11, 0x01);  // 60 fps
    s.sensorWrite(0x0d, 0xc1);
    s.bridgeWrite(0xe5, 0x04);
    s.sensorWrite(0x13, 0xf0);  // auto gain off, with the stored gain and exposure
    s.sensorRead(0x64);
    // The value written depends on the one just read: only the two lowest bits are cleared and the
    // others are kept.
    s.sensorWriteFromRead(0x64, [](uint8_t v) { return uint8_t(v & 0xfc); });
    // The stored defaults in register form: gain 20 is sent as 0x34, and exposure 120 is doubled
    // to 0xf0 and split over 0x08 and 0x10.
    s.sensorWrite(0x00, 0x34);
    s.sensorWrite(0x08, 0x00);
    s.sensorWrite(0x10, 0xf0);
    s.sensorWrite(0x63, 0xaa);
    // Gain and exposure are sent a second time on purpose of this script: switching auto gain off
    // has already written them, and start then sends each control on its own too.
    s.sensorWrite(0x00, 0x34);
    s.sensorWrite(0x01, 0x8f);
    s.sensorWrite(0x08, 0x00);
    s.sensorWrite(0x10, 0xf0);
    s.sensorWrite(0x9b, 0x14);
    s.sensorWrite(0x9c, 0x25);
    s.sensorWrite(0x91, 0x00);
    s.sensorWrite(0x8e, 0x00);
    s.sensorWrite(0x43, 0x80);
    s.sensorWrite(0x42, 0x80);
    s.sensorRead(0x0c);
    s.sensorWriteFromRead(0x0c, [](uint8_t v) { return uint8_t((v & 0x3f) | 0xc0); });
    // The LED and the bridge start come last, after the mode, rate and controls are all in place.
    // Stop goes the other way round, bridge first and then the LED.
    s.led(true);
    s.bridgeWrite(0xe0, 0x00);
    s.expectMatches(emulated().controlLog());
    EXPECT_TRUE(cam->isStreaming());
    EXPECT_TRUE(emulated().streaming());

    // Streaming already: a second start sends nothing.
    emulated().clearLog();
    cam->start();
    EXPECT_TRUE(emulated().controlLog().empty());

    // Stop: the bridge stops, the LED goes off.
    TrafficScript stop;
    stop.bridgeWrite(0xe0, 0x09);
    stop.led(false);
    cam->stop();
    stop.expectMatches(emulated().controlLog());
    EXPECT_FALSE(cam->isStreaming());

    // Stopped already: a second stop sends nothing.
    emulated().clearLog();
    cam->stop();
    EXPECT_TRUE(emulated().controlLog().empty());
}

TEST_F(RegisterTraffic, RestartSendsTheCurrentControlValues) {
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    cam->start();
    cam->stop();
    cam->setHue(0x11);
    cam->setAutogain(true);
    // The setters above may send their values at once, so the log is cleared here; what is found
    // below can only come from start.
    emulated().clearLog();
    cam->start();
    auto log = emulated().sensorLog();
    // Looks for the write anywhere in the log, whatever its place, since this test is about values
    // and not order.
    auto wrote = [&](uint8_t reg, uint8_t value) {
        for (const auto& access : log)
            if (access.write && access.reg == reg && access.value == value) return true;
        return false;
    };
    EXPECT_TRUE(wrote(0x01, 0x11));
    EXPECT_TRUE(wrote(0x13, 0xf7));
    // Start must not pass through auto gain off on its way to on.
    EXPECT_FALSE(wrote(0x13, 0xf0));
    cam->stop();
}

// One row pairs a call on an open camera with the traffic it must cause, and nothing beyond that
// traffic is allowed.
struct SetterCase {
    std::string name;
    std::function<void(PS3EYECam&)> call;
    std::function<void(TrafficScript&)> expect;
};

class SetterTraffic : public RegisterTraffic, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTraffic, WritesExactlyItsRegisters) {
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    GetParam().call(*cam);
    TrafficScript expected;
    GetParam().expect(expected);
    expected.expectMatches(emulated().controlLog());
}

// The low four bits of the gain are sent as they are, and the next two bits choose 0x00, 0x30,
// 0x70 or 0xf0 to go above them. Gain 20 is 16 + 4, hence 0x34. Higher bits are dropped: 64 sends
// 0x00, and 100 is 64 + 32 + 4, hence 0x74.
SetterCase gainCase(uint8_t gain, uint8_t sent) {
    return {"Gain" + std::to_string(gain), [gain](PS3EYECam& c) { c.setGain(gain); },
            [sent](TrafficScript& s) { s.sensorWrite(0x00, sent); }};
}

// The exposure is doubled and sent as two bytes, the high one first. 255 becomes 510, or 0x1fe, so
// 0x08 gets 0x01 and 0x10 gets 0xfe.
SetterCase exposureCase(uint8_t exposure, uint8_t high, uint8_t low) {
    return {"Exposure" + std::to_string(exposure), [exposure](PS3EYECam& c) { c.setExposure(exposure); },
            [high, low](TrafficScript& s) {
                s.sensorWrite(0x08, high);
                s.sensorWrite(0x10, low);
            }};
}

// In the top two bits of 0x0c a set bit means not flipped: a horizontal flip clears 0x40 and a
// vertical one clears 0x80, so both together leave 0x00. The lower six bits come from the read and
// must survive.
SetterCase flipCase(bool horizontal, bool vertical, uint8_t highBits) {
    return {std::string("Flip") + (horizontal ? "H" : "") + (vertical ? "V" : "") + (horizontal || vertical ? "" : "None"),
            [=](PS3EYECam& c) { c.setFlip(horizontal, vertical); },
            [highBits](TrafficScript& s) {
                s.sensorRead(0x0c);
                s.sensorWriteFromRead(0x0c, [highBits](uint8_t v) { return uint8_t((v & 0x3f) | highBits); });
            }};
}

// For setters that send their value unchanged. Sharpness goes to two registers, so the order of
// regs is the order expected in the log.
SetterCase singleCase(const std::string& name, void (PS3EYECam::*setter)(uint8_t), uint8_t value,
                      std::vector<uint8_t> regs) {
    return {name, [=](PS3EYECam& c) { (c.*setter)(value); }, [=](TrafficScript& s) {
                for (uint8_t reg : regs) s.sensorWrite(reg, value);
            }};
}

// The gain rows sit on both edges of each range of sixteen, where a wrong shift or mask would
// show, and go past 63 to cover the dropped bits.
const SetterCase kSetters[] = {
    gainCase(0, 0x00), gainCase(15, 0x0f), gainCase(16, 0x30), gainCase(20, 0x34), gainCase(31, 0x3f),
    gainCase(32, 0x70), gainCase(47, 0x7f), gainCase(48, 0xf0), gainCase(63, 0xff), gainCase(64, 0x00),
    gainCase(100, 0x74),
    exposureCase(120, 0x00, 0xf0), exposureCase(128, 0x01, 0x00), exposureCase(255, 0x01, 0xfe),
    exposureCase(0, 0x00, 0x00),
    flipCase(false, false, 0xc0), flipCase(true, false, 0x80), flipCase(false, true, 0x40), flipCase(true, true, 0x00),
    singleCase("Sharpness", &PS3EYECam::setSharpness, 0xa5, {0x91, 0x8e}),
    singleCase("Contrast", &PS3EYECam::setContrast, 0x33, {0x9c}),
    singleCase("Brightness", &PS3EYECam::setBrightness, 0xfe, {0x9b}),
    singleCase("Hue", &PS3EYECam::setHue, 0x01, {0x01}),
    singleCase("RedBalance", &PS3EYECam::setRedBalance, 0x7a, {0x43}),
    singleCase("BlueBalance", &PS3EYECam::setBlueBalance, 0x00, {0x42}),
    {"AutoWhiteBalanceOn", [](PS3EYECam& c) { c.setAutoWhiteBalance(true); },
     [](TrafficScript& s) { s.sensorWrite(0x63, 0xe0); }},
    {"AutoWhiteBalanceOff", [](PS3EYECam& c) { c.setAutoWhiteBalance(false); },
     [](TrafficScript& s) { s.sensorWrite(0x63, 0xaa); }},
    {"AutogainOn", [](PS3EYECam& c) { c.setAutogain(true); },
     [](TrafficScript& s) {
         // Switching auto gain on sends no gain or exposure, unlike switching it off.
         s.sensorWrite(0x13, 0xf7);
         s.sensorRead(0x64);
         s.sensorWriteFromRead(0x64, [](uint8_t v) { return uint8_t(v | 0x03); });
     }},
    {"AutogainOffWritesStoredGainAndExposure",
     [](PS3EYECam& c) {
         c.setGain(47);
         c.setExposure(255);
         c.setAutogain(false);
     },
     [](TrafficScript& s) {
         // These three writes come from setGain and setExposure themselves. The traffic of
         // setAutogain(false) starts at 0x13 and ends by repeating them.
         s.sensorWrite(0x00, 0x7f);
         s.sensorWrite(0x08, 0x01);
         s.sensorWrite(0x10, 0xfe);
         s.sensorWrite(0x13, 0xf0);
         s.sensorRead(0x64);
         s.sensorWriteFromRead(0x64, [](uint8_t v) { return uint8_t(v & 0xfc); });
         s.sensorWrite(0x00, 0x7f);
         s.sensorWrite(0x08, 0x01);
         s.sensorWrite(0x10, 0xfe);
     }},
};

INSTANTIATE_TEST_SUITE_P(EverySetter, SetterTraffic, ::testing::ValuesIn(kSetters),
                         [](const auto& info) { return info.param.name; });

TEST_F(RegisterTraffic, SettersStoreTheirValuesAsGiven) {
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    cam->setGain(64);
    cam->setExposure(200);
    cam->setSharpness(9);
    cam->setFlip(true, false);
    cam->setAutogain(true);
    EXPECT_EQ(cam->getGain(), 64);
    // The getter returns the 64 it was given, although the sensor received only its low six bits,
    // which are zero.
    EXPECT_EQ(emulated().sensorRegister(0x00), 0x00);
    EXPECT_EQ(cam->getExposure(), 200);
    EXPECT_EQ(cam->getSharpness(), 9);
    EXPECT_TRUE(cam->getFlipHorizontal());
    EXPECT_FALSE(cam->getFlipVertical());
    EXPECT_TRUE(cam->getAutogain());
    EXPECT_EQ(emulated().sensorRegister(0x0c) & 0xc0, 0x80);
    // Init leaves 0xd0 in this register, so the flip has to keep 0x10 in the lower six bits.
    EXPECT_EQ(emulated().sensorRegister(0x0c) & 0x3f, 0xd0 & 0x3f);
}

// A number after the fault is how many reads find the bus busy: 2 takes three reads, the last one
// idle, and 4 takes five. With 9, or with no number, the driver stops after the fifth read.
struct BusyCase {
    std::string fault;
    int statusReads;
};

class SccbStatusPoll : public RegisterTraffic, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(SccbStatusPoll, ReadsUntilIdleButAtMostFiveTimes) {
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    // Set only after the camera is open, so that init runs without the fault.
    emulated().setFault(GetParam().fault);
    emulated().clearLog();
    cam->setHue(0x42);
    TrafficScript expected(GetParam().statusReads);
    expected.sensorWrite(0x01, 0x42);
    expected.expectMatches(emulated().controlLog());
}

// The fault strings hold hyphens and colons, which gtest does not allow in test names, so cases
// are named by index.
INSTANTIATE_TEST_SUITE_P(BusyReads, SccbStatusPoll,
                         ::testing::Values(BusyCase{"none", 1}, BusyCase{"sccb-busy:2", 3}, BusyCase{"sccb-busy:4", 5},
                                           BusyCase{"sccb-busy:9", 5}, BusyCase{"sccb-busy", 5}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(RegisterTraffic, DestroyingANeverOpenedCameraSendsNothing) {
    auto cams = startCameras({});
    ASSERT_EQ(cams.size(), 1u);
    PS3EYECam::devices.clear();  // the list held the only reference
    EXPECT_TRUE(emulated().controlLog().empty());
}

TEST_F(RegisterTraffic, DestroyingAStreamingCameraStopsItFirst) {
    auto cam = openCamera();
    ASSERT_TRUE(cam);
    cam->start();
    emulated().clearLog();
    // The device list and the test's own pointer both keep the camera alive, so both must go
    // before it is destroyed.
    PS3EYECam::devices.clear();
    cam.reset();
    TrafficScript expected;
    expected.bridgeWrite(0xe0, 0x09);
    expected.led(false);
    expected.expectMatches(emulated().controlLog());
    EXPECT_FALSE(emulated().streaming());
}

// A camera whose init failed is kept by its holder; using it must do nothing.
class UnopenedCamera : public RegisterTraffic, public ::testing::WithParamInterface<std::string> {};

// With open or claim failing, setters must neither send nor store. The gain stays at its default
// of 20, and destroying the camera at the end is silent too, as there is nothing to stop.
TEST_P(UnopenedCamera, IgnoresStartSettersAndStop) {
    CameraPtr cam = onlyCamera({GetParam()});
    ASSERT_TRUE(cam);
    EXPECT_FALSE(cam->init(640, 480, 60));
    emulated().clearLog();
    EXPECT_FALSE(cam->start());
    cam->setGain(10);
    cam->setFlip(true, true);
    cam->setAutogain(true);
    cam->stop();
    EXPECT_FALSE(cam->isStreaming());
    EXPECT_EQ(cam->getGain(), 20) << "a value that was never sent is not what the camera holds";
    EXPECT_FALSE(cam->getFlipHorizontal());
    EXPECT_FALSE(cam->isHeld(PS3EYECam::Control::Gain));
    EXPECT_TRUE(emulated().controlLog().empty());
    EXPECT_FALSE(emulated().streaming());
    PS3EYECam::devices.clear();
    cam.reset();
    EXPECT_TRUE(emulated().controlLog().empty());
}

INSTANTIATE_TEST_SUITE_P(OpenOrClaimFails, UnopenedCamera, ::testing::Values("open-fail", "claim-busy"),
                         [](const auto& info) { return info.index == 0 ? std::string("OpenFails") : std::string("ClaimFails"); });

// A failed open or claim says why, and the next init tries it again.
TEST_F(RegisterTraffic, InitSaysWhyItCouldNotClaimAndClaimsOnTheNextTry) {
    CameraPtr cam = onlyCamera({"claim-busy"});
    ASSERT_TRUE(cam);
    EXPECT_FALSE(cam->init(640, 480, 60));
    EXPECT_EQ(cam->getLastFailure(), "held by another program; find which with: fuser " + emulated().devicePath());
    EXPECT_FALSE(cam->start());
    // The failed start replaces the reason that init left, and a later successful init empties it.
    EXPECT_EQ(cam->getLastFailure(), "start: the camera is not open (init has not succeeded)");
    emulated().setFault("none");
    EXPECT_TRUE(cam->init(640, 480, 60)) << cam->getLastFailure();
    EXPECT_EQ(cam->getLastFailure(), "");
    EXPECT_TRUE(cam->start()) << cam->getLastFailure();
    EXPECT_TRUE(emulated().streaming());
    EXPECT_TRUE(cam->stop());
}

}  // namespace

// A camera that stops answering costs one transfer's timeout, not one per
// register: the driver leaves it alone for a pause, then tries again.
TEST_F(RegisterTraffic, ACameraThatStopsAnsweringIsLeftAloneForAWhile) {
    // Uses onlyCamera and not openCamera, because the fault must already be there when init sends
    // its first transfer.
    CameraPtr cam = onlyCamera({"control-timeout"});
    ASSERT_TRUE(cam);
    // Starts as true so that the false checked below can only come from init.
    bool initialised = true;
    // Hundreds of transfers at 500 ms each would take minutes.
    ASSERT_TRUE(returnsWithin(10, [&] { initialised = cam->init(640, 480, 60); }));
    EXPECT_FALSE(initialised);
    // Bridge register 0xE7 is the first write of the init sequence, so nothing after it was tried.
    EXPECT_EQ(cam->getLastFailure(), "init: control transfer to bridge register 0xE7 timed out");
    auto log = emulated().controlLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.size(), 1u) << "only the first transfer was tried";
    EXPECT_TRUE(log.front().timedOut);

    // During the pause a sequence fails at once, sending nothing.
    emulated().clearLog();
    EXPECT_FALSE(cam->init(640, 480, 60));
    EXPECT_NE(cam->getLastFailure().find("paused"), std::string::npos) << cam->getLastFailure();
    EXPECT_TRUE(emulated().controlLog().empty());

    // Once it answers again, the next transfer after the pause goes through.
    emulated().setFault("none");
    emulated().clearLog();
    // Calls made while the pause lasts send nothing, so the setter is repeated until its write
    // appears. Unlike a camera whose open or claim failed, this one accepts setters although init
    // did not succeed.
    EXPECT_TRUE(eventually(10, [&] {
        cam->setBrightness(0x21);
        for (const auto& access : emulated().sensorLog())
            if (access.write && access.reg == 0x9b && access.value == 0x21) return true;
        return false;
    }));
}
