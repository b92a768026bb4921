#include <gtest/gtest.h>

#include <filesystem>

#include "CameraSettings.h"
#include "TempDataFolder.h"
#include "XmlMessages.h"
#include "ofxPanel.h"

namespace {

using PanelSettings = TempDataFolder;

// The keys, the OSC messages and the header buttons all go through the
// panel's own save and load: they must write and read what the serializer
// does, and keep one document for the panel's whole life.
TEST_F(PanelSettings, SaveAndLoadReachTheSettingsFile) {
    CameraSettings app(1);
    ofxPanel panel;
    panel.setup(app.settings, "settings.xml");

    LogCapture log;
    panel.saveToFile("settings.xml");
    EXPECT_EQ(read("settings.xml"), oneCameraAtDefaults);

    app.cams[0].gain = 40;
    panel.loadFromFile("settings.xml");
    EXPECT_EQ(app.cams[0].gain.get(), 20);

    // With the file gone, the panel's document of this run stands in for it.
    std::filesystem::remove(path("settings.xml"));
    app.cams[0].gain = 40;
    panel.loadFromFile("settings.xml");
    EXPECT_EQ(app.cams[0].gain.get(), 20);

    expectXmlMessages(log, {{OF_LOG_ERROR, settingsNotFound}, {OF_LOG_ERROR, settingsNotFound}});
}

TEST_F(PanelSettings, EachPanelKeepsItsOwnDocument) {
    CameraSettings first(1), second(1);
    ofxPanel firstPanel, secondPanel;
    firstPanel.setup(first.settings, "settings.xml");
    secondPanel.setup(second.settings, "settings.xml");

    firstPanel.saveToFile("settings.xml");
    std::filesystem::remove(path("settings.xml"));
    second.cams[0].gain = 40;
    LogCapture log;
    secondPanel.loadFromFile("settings.xml");
    EXPECT_EQ(second.cams[0].gain.get(), 40);
    expectXmlMessages(log, {{OF_LOG_ERROR, settingsNotFound}, {OF_LOG_WARNING, "setTo(): empty document"}});
}

}  // namespace
