// A source's controls on its node, against a private daemon, read and set by
// a client that behaves as OBS Studio's PipeWire camera source: the node
// lists what the source was given and holds the values it was last handed,
// from its first moment and again after the daemon or the node went away; a
// reader's set reaches only that source's listener, as the reader sent it.
#include <atomic>
#include <mutex>
#include <thread>

#include "PipeWireControlClient.h"
#include "SourceFixture.h"

using namespace std::chrono_literals;
using Set = PipeWireControlClient::Set;
using Props = std::map<uint32_t, double>;
using Controls = std::vector<PipeWireControlClient::Control>;

namespace {

constexpr uint32_t kCustomLevel = ofxPipeWireProperty::custom + 7;

std::vector<ofxPipeWireControl> someControls() {
    return {
        {kCustomLevel - 6, "autoThing", "Auto thing", true, 0, 1, 1},
        {ofxPipeWireProperty::brightness, "brightness", "Brightness", false, 0, 255, 20},
        {kCustomLevel, "redLevel", "Red level", false, -10, 10, 3},
    };
}

// What a source's listener heard, and on which thread.
struct Heard {
    std::mutex mutex;
    std::vector<std::pair<size_t, double>> sets;
    std::atomic<bool> onCallersThread{false};
    ofxPipeWireControlListener listener(std::thread::id caller) {
        return [this, caller](size_t control, double value) {
            if (std::this_thread::get_id() == caller) onCallersThread = true;
            std::lock_guard<std::mutex> lock(mutex);
            sets.emplace_back(control, value);
        };
    }
    std::vector<std::pair<size_t, double>> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return sets;
    }
};

bool sees(PipeWireControlClient& client, const Props& expected, std::chrono::milliseconds timeout = 10s) {
    return client.waitFor([&](const Controls&, const Props& p) { return p == expected; }, timeout);
}

}  // namespace

TEST_F(PipeWireTest, ANodeListsItsControlsAndHoldsTheValuesItWasLastGiven) {
    ofxPipeWireSource source;
    ASSERT_TRUE(source.setControls(someControls(), nullptr));
    // Given before the node exists: its first Props hold them.
    ASSERT_TRUE(source.setControlValues({0, 40, -2}));
    ASSERT_TRUE(source.setup("Camera 1 Output", 320, 240, 60));
    PipeWireControlClient client("Camera 1 Output");
    ASSERT_TRUE(client.waitForControls(10s));
    const Controls listed = client.controls();
    const std::vector<ofxPipeWireControl> controls = someControls();
    ASSERT_EQ(listed.size(), controls.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const ofxPipeWireControl& given = controls[i];
        SCOPED_TRACE(given.name);
        EXPECT_EQ(listed[i].id, given.id);
        EXPECT_EQ(listed[i].name, given.name);
        EXPECT_EQ(listed[i].description, given.description);
        EXPECT_EQ(listed[i].isSwitch, given.isSwitch);
        EXPECT_EQ(listed[i].def, given.initial);
        if (!given.isSwitch) {
            EXPECT_EQ(listed[i].min, given.min);
            EXPECT_EQ(listed[i].max, given.max);
            EXPECT_EQ(listed[i].step, 1);
        }
    }
    EXPECT_TRUE(sees(client, {{kCustomLevel - 6, 0}, {SPA_PROP_brightness, 40}, {kCustomLevel, -2}}))
        << "the node's first Props";

    const int before = client.propsListed();
    ASSERT_TRUE(source.setControlValues({7, 41, 9}));
    EXPECT_TRUE(sees(client, {{kCustomLevel - 6, 1}, {SPA_PROP_brightness, 41}, {kCustomLevel, 9}}))
        << "a switch is on for any non-zero value";
    EXPECT_GT(client.propsListed(), before);
    EXPECT_FALSE(source.setControlValues({1, 2})) << "one value per control";
}

TEST_F(PipeWireTest, AReadersSetReachesOnlyItsSourcesListenerAsSent) {
    Heard heardFirst, heardSecond;
    ofxPipeWireSource first, second;
    ASSERT_TRUE(first.setControls(someControls(), heardFirst.listener(std::this_thread::get_id())));
    ASSERT_TRUE(second.setControls(someControls(), heardSecond.listener(std::this_thread::get_id())));
    ASSERT_TRUE(first.setup("Camera 1 Output", 320, 240, 60));
    ASSERT_TRUE(second.setup("Camera 2 Output", 320, 240, 60));
    PipeWireControlClient client("Camera 1 Output"), other("Camera 2 Output");
    ASSERT_TRUE(client.waitForControls(10s));
    ASSERT_TRUE(other.waitForControls(10s));
    const Props untouched = client.props();

    // In the Props' order, as sent: the listener clamps by its own rule. An
    // id of no control is passed over.
    ASSERT_TRUE(client.set({{Set::Float, kCustomLevel, 30.5},
                            {Set::Int, SPA_PROP_contrast, 5},
                            {Set::Bool, kCustomLevel - 6, 0},
                            {Set::Long, SPA_PROP_brightness, -3e10}}));
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return heardFirst.taken().size() >= 3; }, 10s));
    EXPECT_EQ(heardFirst.taken(), (std::vector<std::pair<size_t, double>>{{2, 30.5}, {0, 0}, {1, -3e10}}));
    EXPECT_FALSE(heardFirst.onCallersThread) << "heard on PipeWire's thread";

    // The second source hears its own reader's set, and only that.
    ASSERT_TRUE(other.set({{Set::Double, SPA_PROP_brightness, 99.25}}));
    ASSERT_TRUE(PipeWireDaemon::waitFor([&] { return !heardSecond.taken().empty(); }, 10s));
    EXPECT_EQ(heardSecond.taken(), (std::vector<std::pair<size_t, double>>{{1, 99.25}}));
    EXPECT_EQ(heardFirst.taken().size(), 3u);
    // A set changes no Props by itself: the application decides.
    EXPECT_EQ(client.props(), untouched);
}

// Values handed while the daemon is away, or while the node is being made
// again, are on the node when it is back.
TEST_F(PipeWireTest, TheValuesComeBackWithTheDaemonAndWithTheNode) {
    ofxPipeWireSource source;
    ASSERT_TRUE(source.setControls(someControls(), nullptr));
    ASSERT_TRUE(source.setup("Camera 1 Output", 320, 240, 60));
    {
        PipeWireControlClient client("Camera 1 Output");
        ASSERT_TRUE(client.waitForControls(10s));
    }
    daemon->kill();
    ASSERT_TRUE(source.setControlValues({0, 50, 4}));
    ASSERT_TRUE(daemon->start()) << daemon->error();
    {
        PipeWireControlClient client("Camera 1 Output");
        EXPECT_TRUE(sees(client, {{kCustomLevel - 6, 0}, {SPA_PROP_brightness, 50}, {kCustomLevel, 4}}, 20s));
    }
    ASSERT_TRUE(nodeAppears("Camera 1 Output"));
    const std::string id = PipeWireDaemon::nodeId("Camera 1 Output");
    ASSERT_EQ(PipeWireDaemon::run("pw-cli destroy " + id + " >/dev/null 2>&1"), 0);
    ASSERT_TRUE(source.setControlValues({1, 51, 5}));
    PipeWireControlClient client("Camera 1 Output");
    EXPECT_TRUE(sees(client, {{kCustomLevel - 6, 1}, {SPA_PROP_brightness, 51}, {kCustomLevel, 5}}, 20s));
}

TEST_F(PipeWireTest, ControlsAreFixedOnceTheNodeIsMade) {
    ofxPipeWireSource source;
    std::vector<ofxPipeWireControl> twins = someControls();
    twins[2].id = twins[1].id;
    EXPECT_FALSE(source.setControls(twins, nullptr)) << "two controls with one id";
    ASSERT_TRUE(source.setControls(someControls(), nullptr));
    ASSERT_TRUE(source.setup("Camera 1 Output", 320, 240, 60));
    EXPECT_FALSE(source.setControls({someControls()[0]}, nullptr));
    PipeWireControlClient client("Camera 1 Output");
    ASSERT_TRUE(client.waitForControls(10s));
    EXPECT_EQ(client.controls().size(), 3u);
}
