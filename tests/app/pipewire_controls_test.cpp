// Each camera's controls on its PipeWire node, read and set by a client that
// behaves as OBS Studio's PipeWire camera source (tests/support/
// PipeWireControlClient.h), against the real application among emulated
// cameras: the node lists every control of the panel with its range and
// default, a client's set reaches that camera's sensor register and no other
// camera's, a change made elsewhere shows in the node's Props, a camera that
// arrives has its controls, and values beyond a control's range are clamped
// as the web page clamps them.
#include <linux/videodev2.h>

#include <algorithm>
#include <limits>

#include "../osc/OscWire.h"
#include "../osc/UdpPort.h"
#include "PipeWireAppFixture.h"
#include "PipeWireControlClient.h"
#include "camControls.h"

using namespace std::chrono_literals;
using Set = PipeWireControlClient::Set;
using Props = std::map<uint32_t, double>;
using Controls = std::vector<PipeWireControlClient::Control>;

namespace {

constexpr uint8_t kBrightnessRegister = 0x9b;
constexpr uint8_t kContrastRegister = 0x9c;

// The property id each control goes by: SPA's video id where one means the
// same, else the id PipeWire's V4L2 source gives the same V4L2 control.
uint32_t expectedId(const std::string& name) {
    const std::map<std::string, uint32_t> ids = {
        {"brightness", SPA_PROP_brightness}, {"contrast", SPA_PROP_contrast},
        {"hue", SPA_PROP_hue},               {"gain", SPA_PROP_gain},
        {"exposure", SPA_PROP_exposure},     {"sharpness", SPA_PROP_sharpness},
        {"autoGain", SPA_PROP_START_CUSTOM + V4L2_CID_AUTOGAIN},
        {"autoWhiteBalance", SPA_PROP_START_CUSTOM + V4L2_CID_AUTO_WHITE_BALANCE},
        {"flipHorizontal", SPA_PROP_START_CUSTOM + V4L2_CID_HFLIP},
        {"flipVertical", SPA_PROP_START_CUSTOM + V4L2_CID_VFLIP},
        {"redBalance", SPA_PROP_START_CUSTOM + V4L2_CID_RED_BALANCE},
        {"blueBalance", SPA_PROP_START_CUSTOM + V4L2_CID_BLUE_BALANCE}};
    const auto found = ids.find(name);
    return found == ids.end() ? 0 : found->second;
}

uint32_t idOf(const char* name) { return expectedId(name); }

// A property's value in Props; not a number when Props lacks it.
double valueIn(const Props& props, uint32_t id) {
    const auto found = props.find(id);
    return found == props.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
}

const camControl& control(const char* name) { return *findCamControl(name); }

std::vector<uint8_t> sensorWritesTo(const pseye_emu::EmulatedCamera& camera, uint8_t reg) {
    std::vector<uint8_t> values;
    for (const auto& access : camera.sensorLog())
        if (access.write && access.reg == reg) values.push_back(access.value);
    return values;
}

// Every image control of the panel (all but the draw switch, which only
// hides the picture in the program's own window), as the panel has it.
void expectEveryControl(const Controls& listed, const Props& props, const camParameterGroup& group) {
    size_t expected = 0;
    for (const camControl& c : camControls()) {
        SCOPED_TRACE(c.name);
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const PipeWireControlClient::Control& l) { return l.name == c.name; });
        if (std::string(c.name) == "draw") {
            EXPECT_EQ(found, listed.end()) << "the draw switch changes nothing a reader sees";
            continue;
        }
        ++expected;
        ASSERT_NE(found, listed.end());
        EXPECT_EQ(found->id, expectedId(c.name));
        EXPECT_EQ(found->description, c.label) << "the panel's label without \" Cam N\"";
        EXPECT_EQ(found->isSwitch, c.isSwitch);
        EXPECT_EQ(found->def, c.initial);
        if (c.isSwitch) {
            EXPECT_EQ(found->choice, uint32_t(SPA_CHOICE_Enum));
        } else {
            EXPECT_EQ(found->choice, uint32_t(SPA_CHOICE_Step));
            EXPECT_EQ(found->min, c.min);
            EXPECT_EQ(found->max, c.max);
            EXPECT_EQ(found->step, 1);
        }
        EXPECT_EQ(valueIn(props, found->id), c.value(group)) << "Props hold every control's value";
    }
    EXPECT_EQ(listed.size(), expected);
}

}  // namespace

class PipeWireControlsTest : public PipeWireAppTest {
protected:
    // Steps the program until the client's view of its node satisfies
    // condition; false after the timeout.
    template <class Condition>
    bool stepUntilSeen(PipeWireControlClient& client, Condition condition, double seconds = 30) {
        return stepUntil([&] { return client.waitFor(condition, 0ms); }, seconds);
    }
    bool stepUntilListed(PipeWireControlClient& client) {
        return stepUntilSeen(client, [](const Controls& c, const Props& p) { return !c.empty() && !p.empty(); });
    }
    static auto holds(uint32_t id, double value) {
        return [id, value](const Controls&, const Props& p) { return valueIn(p, id) == value; };
    }
};

TEST_F(PipeWireControlsTest, EveryControlIsListedWithItsRangeAndDefault) {
    ObservedApp& a = launchWithDaemon();
    for (int cam = 1; cam <= 2; ++cam) {
        SCOPED_TRACE(cam);
        PipeWireControlClient client("Camera " + std::to_string(cam) + " Output");
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(stepUntilListed(client)) << "no controls on the node";
        expectEveryControl(client.controls(), client.props(), a.camGroups[cam - 1]);
    }
}

TEST_F(PipeWireControlsTest, APropsSetReachesItsCameraAndNoOther) {
    ObservedApp& a = launchWithDaemon();
    PipeWireControlClient first("Camera 1 Output");
    ASSERT_TRUE(stepUntilListed(first));
    step(2);
    bus->camera(1).clearLog();
    // As OBS sets them: an Int for a slider, a Bool for a check box.
    ASSERT_TRUE(first.set({{Set::Bool, idOf("autoGain"), 0},
                           {Set::Int, idOf("gain"), 30},
                           {Set::Int, idOf("brightness"), 90}}));
    ASSERT_TRUE(stepUntil([&] {
        return bus->camera(0).sensorRegister(kBrightnessRegister) == 90 &&
               bus->camera(0).sensorRegister(0x00) == ((30 & 0x0F) | 0x30);
    })) << "the set never reached camera 1's sensor";
    EXPECT_FALSE(a.camGroups[0].autoGain.get());
    EXPECT_EQ(a.camGroups[0].gain.get(), 30);
    EXPECT_EQ(a.camGroups[0].brightness.get(), 90);
    EXPECT_TRUE(stepUntilSeen(first, [](const Controls&, const Props& p) {
        return valueIn(p, idOf("autoGain")) == 0 && valueIn(p, idOf("gain")) == 30 &&
               valueIn(p, idOf("brightness")) == 90;
    })) << "camera 1's Props do not show the set";

    step(3);
    EXPECT_TRUE(sensorWritesTo(bus->camera(1), kBrightnessRegister).empty());
    EXPECT_EQ(bus->camera(1).sensorRegister(kBrightnessRegister), 20);
    EXPECT_TRUE(a.camGroups[1].autoGain.get());
    EXPECT_EQ(a.camGroups[1].brightness.get(), 20);
    PipeWireControlClient second("Camera 2 Output");
    ASSERT_TRUE(stepUntilListed(second));
    EXPECT_EQ(valueIn(second.props(), idOf("brightness")), 20);
}

// The frame that handles an OSC message publishes the new Props: the client
// sees them with no further frame.
TEST_F(PipeWireControlsTest, AnOscChangeShowsInPropsFromTheFrameThatHandlesIt) {
    ObservedApp& a = launchWithDaemon();
    PipeWireControlClient second("Camera 2 Output");
    ASSERT_TRUE(stepUntilListed(second));
    const int listedBefore = second.propsListed();
    wire::Socket controller;
    // OSC stores a value beyond a range as it comes (gain 100 of at most
    // 63); Props stay within what PropInfo says.
    controller.sendTo(a.receiver.getPort(), wire::bundle({wire::message("/2/contrast", "i", wire::i32(99)),
                                                          wire::message("/2/autoWhiteBalance", "i", wire::i32(0)),
                                                          wire::message("/2/gain", "i", wire::i32(100))}));
    ASSERT_TRUE(stepUntil([&] { return a.camGroups[1].contrast.get() == 99; }));
    EXPECT_EQ(a.camGroups[1].gain.get(), 100);
    EXPECT_TRUE(second.waitFor([](const Controls&, const Props& p) {
        return valueIn(p, idOf("contrast")) == 99 && valueIn(p, idOf("autoWhiteBalance")) == 0 &&
               valueIn(p, idOf("gain")) == 63;
    }, 10s)) << "Props say contrast " << valueIn(second.props(), idOf("contrast")) << ", gain "
             << valueIn(second.props(), idOf("gain"));
    EXPECT_GT(second.propsListed(), listedBefore);

    // And a change on the panel itself, here as the recall of a saved value
    // would make it.
    a.camGroups[1].contrast = 12;
    step(1);
    EXPECT_TRUE(second.waitFor(holds(idOf("contrast"), 12), 10s));
    ASSERT_TRUE(stepUntil([&] { return bus->camera(1).sensorRegister(kContrastRegister) == 12; }));
}

TEST_F(PipeWireControlsTest, ACameraThatArrivesWhileRunningHasItsControls) {
    ObservedApp& a = launchWithDaemon(1);
    PipeWireControlClient first("Camera 1 Output");
    ASSERT_TRUE(stepUntilListed(first));
    bus->plug("4");
    PipeWireControlClient arrived("Camera 2 Output");
    ASSERT_TRUE(stepUntilListed(arrived)) << "the arrived camera's node has no controls";
    ASSERT_EQ(a.camGroups.size(), 2u);
    expectEveryControl(arrived.controls(), arrived.props(), a.camGroups[1]);
    ASSERT_TRUE(arrived.set({{Set::Int, idOf("brightness"), 77}}));
    EXPECT_TRUE(stepUntil([&] { return bus->camera(1).sensorRegister(kBrightnessRegister) == 77; }));
    EXPECT_TRUE(stepUntilSeen(arrived, holds(idOf("brightness"), 77)));
    EXPECT_EQ(a.camGroups[0].brightness.get(), 20);
}

// Whatever type and number a client sends, the control gets what the web
// page's clamp makes of it: rounded, within its range, a switch on for any
// non-zero value; not a number is the minimum.
TEST_F(PipeWireControlsTest, ValuesOutOfRangeClampAsThePageClampsThem) {
    struct Case {
        const char* control;
        Set::Type type;
        double sent;
        int expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"gain", Set::Int, 1000, 63},          {"brightness", Set::Int, -5, 0},
        {"contrast", Set::Float, 30.6, 31},    {"hue", Set::Double, 1e12, 255},
        {"exposure", Set::Long, -3e10, 0},     {"redBalance", Set::Int, 256, 255},
        {"sharpness", Set::Float, nan, 0},     {"flipVertical", Set::Int, 5, 1},
        {"flipHorizontal", Set::Double, 0.25, 1}, {"autoGain", Set::Float, 0.0, 0},
        {"blueBalance", Set::Bool, 1, 1},
    };
    ObservedApp& a = launchWithDaemon();
    PipeWireControlClient first("Camera 1 Output");
    ASSERT_TRUE(stepUntilListed(first));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " sent as " + std::to_string(c.sent));
        ASSERT_TRUE(first.set({{c.type, idOf(c.control), c.sent}}));
        EXPECT_TRUE(stepUntil([&] { return control(c.control).value(a.camGroups[0]) == c.expected; }, 10))
            << "the panel holds " << control(c.control).value(a.camGroups[0]);
        EXPECT_TRUE(stepUntilSeen(first, holds(idOf(c.control), c.expected), 10))
            << "Props hold " << valueIn(first.props(), idOf(c.control));
    }
    EXPECT_TRUE(stepUntil([&] { return bus->camera(0).sensorRegister(kBrightnessRegister) == 0; }));
    EXPECT_TRUE(stepUntil([&] { return bus->camera(0).sensorRegister(kContrastRegister) == 31; }));
}
