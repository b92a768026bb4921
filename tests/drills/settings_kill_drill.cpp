// The program killed (SIGKILL) at random moments while it saves its settings
// again and again: settings.xml is always a complete file, the old one or a
// new one, and always holds the start-up keys.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <tinyxml.h>

#include "DrillApp.h"
#include "DrillReport.h"
#include "OscWire.h"

using namespace std::chrono_literals;

namespace {

// Each kill costs a start of the program under a fresh X server and camera
// (about two seconds), which bounds how many fit in the test's time.
constexpr int kills = 30;

std::string keyText(const TiXmlDocument& document, const char* key) {
    const TiXmlElement* element = document.FirstChildElement(key);
    return element && element->GetText() ? element->GetText() : "";
}

}  // namespace

TEST(SettingsKillDrill, SettingsFileIsAlwaysCompleteWithStartupKeys) {
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> killDelayMs(0, 400);
    int killedAfterASave = 0;
    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE(run);
        DrillOptions options;
        options.receivePort = 27640;
        options.sendPort = 27641;
        DrillApp app(options);
        const std::string original = app.readFile(app.settingsPath());
        ASSERT_GT(app.waitForProcess(), 0);

        // Saves with a changing gain, from a thread, until the kill.
        std::atomic<bool> saving{true};
        std::thread sender([&] {
            wire::Socket socket;
            for (int gain = 0; saving; gain = (gain + 1) % 64) {
                socket.sendTo(options.receivePort, wire::message("/1/gain", "i", wire::i32(gain)));
                socket.sendTo(options.receivePort, wire::message("/saveSettings", ""));
                std::this_thread::sleep_for(1ms);  // paces the sender, not a wait for the program
            }
        });
        const bool saved = waitFor([&] { return app.readFile(app.settingsPath()) != original; }, 30s);
        std::this_thread::sleep_for(std::chrono::milliseconds(killDelayMs(random)));  // the random moment
        kill(app.processId(), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return !app.alive(); }, 10s));
        saving = false;
        sender.join();
        killedAfterASave += saved;

        const std::string text = app.readFile(app.settingsPath());
        if (text == original) continue;
        TiXmlDocument document;
        document.Parse(text.c_str());
        ASSERT_FALSE(document.Error()) << document.ErrorDesc() << "\n" << text;
        EXPECT_EQ(keyText(document, "CAMWIDTH"), "320") << text;
        EXPECT_EQ(keyText(document, "CAMHEIGHT"), "240") << text;
        EXPECT_EQ(keyText(document, "RECIEVEPORT"), std::to_string(options.receivePort)) << text;
        EXPECT_EQ(keyText(document, "SENDPORT"), std::to_string(options.sendPort)) << text;
        if (run == 0) std::cout << text << std::endl;
    }
    reportFigure("kills", kills);
    reportFigure("kills_after_a_save", killedAfterASave);
}
