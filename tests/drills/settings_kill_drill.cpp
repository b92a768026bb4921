// The program killed (SIGKILL) while it saves its settings again and again,
// at random moments and at moments a save is under way: settings.xml is
// always a complete file, the old one or a new one, and always holds the
// start-up keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <tinyxml.h>

#include "DrillApp.h"
#include "DrillReport.h"
#include "OscWire.h"
#include "SharedXServer.h"

using namespace std::chrono_literals;

namespace {

// Each kill costs a start of the program with a fresh camera (about a
// second); EYESHARE_KILL_DRILL_KILLS asks for more or fewer.
int killCount() {
    const char* asked = std::getenv("EYESHARE_KILL_DRILL_KILLS");
    return asked && std::atoi(asked) > 0 ? std::atoi(asked) : 200;
}

std::string keyText(const TiXmlDocument& document, const char* key) {
    const TiXmlElement* element = document.FirstChildElement(key);
    return element && element->GetText() ? element->GetText() : "";
}

// A save writes a hidden temporary file beside settings.xml and renames it
// over it: one there shows a save under way (or, after a kill, cut short).
bool temporaryFileIn(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(".settings.xml.", 0) == 0) return true;
    return false;
}

}  // namespace

TEST(SettingsKillDrill, SettingsFileIsAlwaysCompleteWithStartupKeys) {
    const SharedXServer display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    const int kills = killCount();
    std::mt19937 random(20261214);
    // A save takes about 10 ms (two fsyncs), so the moments spread over a few dozen saves.
    std::uniform_int_distribution<int> killDelayMs(0, 250);
    int killedAfterASave = 0, newFileAfterKill = 0, killedMidSave = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE(run);
        DrillOptions options;
        options.ownXServer = false;
        DrillApp app(options);
        const std::string original = app.readFile(app.settingsPath());
        ASSERT_GT(app.waitForProcess(), 0);

        const int port = app.oscPort();
        ASSERT_GT(port, 0) << app.output();

        // Saves with a changing gain, from a thread, until the kill.
        std::atomic<bool> saving{true};
        std::thread sender([&] {
            wire::Socket socket;
            for (int gain = 0; saving; gain = (gain + 1) % 64) {
                socket.sendTo(port, wire::message("/1/gain", "i", wire::i32(gain)));
                socket.sendTo(port, wire::message("/saveSettings", ""));
                std::this_thread::sleep_for(1ms);  // paces the sender, not a wait for the program
            }
        });
        const bool saved = waitFor([&] { return app.readFile(app.settingsPath()) != original; }, 30s);
        if (run % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(killDelayMs(random)));  // the random moment
        } else {
            // The moment a save has begun: its temporary file is there.
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!temporaryFileIn(app.settingsPath().parent_path()) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        kill(app.processId(), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return !app.alive(); }, 10s));
        saving = false;
        sender.join();
        ASSERT_TRUE(saved) << "no save completed within 30 s";
        killedAfterASave += saved;

        // A temporary file left behind shows the kill came in the middle of a save.
        killedMidSave += temporaryFileIn(app.settingsPath().parent_path());

        const std::string text = app.readFile(app.settingsPath());
        if (text == original) continue;
        ++newFileAfterKill;
        TiXmlDocument document;
        document.Parse(text.c_str());
        ASSERT_FALSE(document.Error()) << document.ErrorDesc() << "\n" << text;
        EXPECT_EQ(keyText(document, "CAMWIDTH"), "320") << text;
        EXPECT_EQ(keyText(document, "CAMHEIGHT"), "240") << text;
        EXPECT_EQ(keyText(document, "RECIEVEPORT"), "0") << text;
        EXPECT_EQ(keyText(document, "SENDPORT"), std::to_string(app.statePort())) << text;
        if (run == 0) std::cout << text << std::endl;
    }
    // The drill shows something only if kills came both between and during saves.
    EXPECT_EQ(killedAfterASave, kills);
    EXPECT_GT(newFileAfterKill, 0) << "no kill came after a save";
    EXPECT_GT(killedMidSave, 0) << "no kill came in the middle of a save";
    reportFigure("kills", kills);
    reportFigure("kills_after_a_save", killedAfterASave);
    reportFigure("kills_leaving_a_new_file", newFileAfterKill);
    reportFigure("kills_in_the_middle_of_a_save", killedMidSave);
    reportFigure("seconds_per_kill",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kills);
}
