/*
 * Checks ofxGuiSaveToFile and ofxGuiLoadFromFile against real files, with CameraSettings groups
 * supplying the values. A test typically puts a settings.xml in place, builds an AppRun, calls
 * recall or save, then compares parameter values, file bytes and the logged messages. A run has
 * two sources, the file and the document it holds between calls, so the order of save, recall and
 * file removal decides the outcome. A LogCapture is created or cleared just before the calls whose
 * messages count. Root-level keys that share the file are read back through ofxXmlSettings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "CameraSettings.h"
#include "TempDataFolder.h"
#include "XmlMessages.h"
#include "ofxGuiSettingsFile.h"
#include "ofxXmlSettings.h"

namespace {

// These are root-level elements with no common parent, and the text ends in a newline, so sixKeys
// + oneCameraAtDefaults is exactly the file expected after a save.
const std::string sixKeys =
    "<CAMWIDTH>640</CAMWIDTH>\n"
    "<CAMHEIGHT>480</CAMHEIGHT>\n"
    "<FRAMERATE>30</FRAMERATE>\n"
    "<RECIEVEPORT>9000</RECIEVEPORT>\n"
    "<SENDPORT>9001</SENDPORT>\n"
    "<SENDIP>192.168.1.20</SENDIP>\n";

// Works only on text that still has camera 1's gain at 20: if the pattern is absent, find gives
// npos and replace throws. The trailing "<" makes the match cover the whole value, so
// withGain(oneCameraAtDefaults, 33) changes that one element to 33.
std::string withGain(std::string panelValues, int gain) {
    const std::string from = "<Gain_Cam_1>20<";
    panelValues.replace(panelValues.find(from), from.size(), "<Gain_Cam_1>" + std::to_string(gain) + "<");
    return panelValues;
}

// One run of the application as far as the settings file goes: the cameras'
// groups in a "settings" group of their own, whose document lives as long as
// the run.
struct AppRun : CameraSettings {
    explicit AppRun(int cameras) : CameraSettings(cameras) {}
    // A save reads the existing file before it writes, which is why tests of a save also expect
    // load errors such as settingsNotFound.
    void save() { ofxGuiSaveToFile(settings, "settings.xml"); }
    void recall() { ofxGuiLoadFromFile(settings, "settings.xml"); }
};

class SettingsFile : public TempDataFolder {
protected:
    // What the next start reads: the six keys, each its value or its default.
    std::string startUpKeys() const {
        ofxXmlSettings keys;
        keys.loadFile("settings.xml");
        return std::to_string(keys.getValue("CAMWIDTH", 1920)) + " " + std::to_string(keys.getValue("CAMHEIGHT", 1080)) +
               " " + std::to_string(keys.getValue("FRAMERATE", 60)) + " " +
               std::to_string(keys.getValue("RECIEVEPORT", 1234)) + " " +
               std::to_string(keys.getValue("SENDPORT", 1235)) + " " + keys.getValue("SENDIP", "127.0.0.1");
    }
};

TEST_F(SettingsFile, SaveWithoutAFileWritesOnlyThePanelValues) {
    const struct {
        int cameras;
        std::string written;
    } cases[] = {{1, oneCameraAtDefaults}, {0, "<settings/>\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cameras);
        // The first case leaves its file behind, and without the removal the second would save
        // over it instead of starting with none. Removing a file that isn't there is no error.
        std::filesystem::remove(path("settings.xml"));
        AppRun run(c.cameras);
        LogCapture log;
        run.save();
        EXPECT_EQ(read("settings.xml"), c.written);
        expectXmlMessages(log, {{OF_LOG_ERROR, settingsNotFound}});
        EXPECT_EQ(startUpKeys(), "1920 1080 60 1234 1235 127.0.0.1");
    }
}

TEST_F(SettingsFile, StartUpKeysSurviveASave) {
    write("settings.xml", sixKeys);
    AppRun run(1);
    LogCapture log;
    run.save();
    // The panel values go in after the existing keys, whose bytes stay the same.
    EXPECT_EQ(read("settings.xml"), sixKeys + oneCameraAtDefaults);
    expectXmlMessages(log, {});
    EXPECT_EQ(startUpKeys(), "640 480 30 9000 9001 192.168.1.20");
}

TEST_F(SettingsFile, RecallFromStartUpKeysAloneChangesNothing) {
    write("settings.xml", sixKeys);
    AppRun run(1);
    // 40 differs from the default of 20, so a recall that reset the group to its defaults would be
    // noticed.
    run.cams[0].gain = 40;
    const std::string before = run.settings.toString();
    LogCapture log;
    run.recall();
    EXPECT_EQ(run.settings.toString(), before);
    EXPECT_EQ(read("settings.xml"), sixKeys);
    expectXmlMessages(log, {{OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"settings\""}});
}

TEST_F(SettingsFile, RecallBringsBackTheSavedValues) {
    AppRun run(1);
    run.save();
    run.cams[0].gain = 40;
    run.cams[0].drawCam = false;
    // Created after the save, whose "not found" error therefore doesn't count here.
    LogCapture log;
    run.recall();
    EXPECT_EQ(run.cams[0].gain.get(), 20);
    EXPECT_TRUE(run.cams[0].drawCam.get());
    expectXmlMessages(log, {});
}

TEST_F(SettingsFile, RecallReadsTheTextFormsWithoutClamping) {
    // "before" is the parameter's default as text and "recalled" what it must hold after the
    // recall. The two are equal where the element gives no value, as with "<x>7</x>", while plain
    // text without a number gives 0.
    const struct {
        const char* element;
        const char* text;
        const char* before;
        const char* recalled;
    } cases[] = {
        {"Gain_Cam_1", "100", "20", "100"},       // above its maximum of 63
        {"Gain_Cam_1", "abc", "20", "0"},         // no number at all
        {"Gain_Cam_1", "  -12px", "20", "-12"},   // leading integer, sign, trailing junk
        {"Exposure_Cam_1", "+300", "120", "300"},
        {"Hue_Cam_1", "", "143", "0"},            // an empty element holds no number
        {"Gain_Cam_1", "<x>7</x>", "20", "20"},   // led by markup: no value, which a save
        {"Gain_Cam_1", "<!-- c -->7", "20", "20"},  // would not replace either
        {"Draw_Cam_1", "0", "1", "0"},
        {"Flip_Vert_Cam_1", "1", "0", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.text);
        write("settings.xml", std::string("<settings><cam_1><") + c.element + ">" + c.text + "</" + c.element +
                                  "></cam_1></settings>");
        AppRun run(1);
        // The result is dereferenced without a check for end(), so a case must name a parameter
        // that camera 1 has.
        ofAbstractParameter& parameter = *std::find_if(run.cams[0].begin(), run.cams[0].end(), [&](const auto& p) {
            return p->getEscapedName() == c.element;
        })->get();
        ASSERT_EQ(parameter.toString(), c.before);
        const std::string othersBefore = run.settings.toString();
        LogCapture log;
        run.recall();
        EXPECT_EQ(parameter.toString(), c.recalled);
        // Puts the one recalled parameter back, so that the comparison of the whole group can
        // differ only through the others.
        parameter.fromString(c.before);
        EXPECT_EQ(run.settings.toString(), othersBefore) << "parameters without an element keep their values";
        expectXmlMessages(log, {});
    }
}

TEST_F(SettingsFile, CameraNotAttachedNowSurvivesByteForByte) {
    std::string threeCameras;
    {
        // The inner scope ends this run and its document before the next one starts, so the
        // two-camera run can know of cam_3 only from the file. The cameras get gains 10, 20 and 30
        // and hues 200, 201 and 202, so a mix-up between them would show.
        AppRun run(3);
        for (int i = 0; i < 3; ++i) {
            run.cams[i].gain = 10 * (i + 1);
            run.cams[i].flipVertical = i == 1;
            run.cams[i].hue = 200 + i;
        }
        run.save();
        threeCameras = read("settings.xml");
    }
    AppRun run(2);
    LogCapture log;
    run.recall();
    EXPECT_EQ(run.cams[0].gain.get(), 10);
    EXPECT_EQ(run.cams[1].gain.get(), 20);
    EXPECT_TRUE(run.cams[1].flipVertical.get());
    EXPECT_EQ(run.cams[1].hue.get(), 201);
    // The recalled values equal those in the file, so this save must reproduce it whole, the third
    // camera included.
    run.save();
    EXPECT_EQ(read("settings.xml"), threeCameras);

    run.cams[0].gain = 63;
    run.save();
    // Cuts from the start of cam_3 to the end of the file, so the closing tags are compared too.
    const auto cam3 = [](const std::string& file) { return file.substr(file.find("\t<cam_3>")); };
    EXPECT_EQ(cam3(read("settings.xml")), cam3(threeCameras));
    EXPECT_NE(read("settings.xml").find("<Gain_Cam_1>63</Gain_Cam_1>"), std::string::npos);
    expectXmlMessages(log, {});
}

TEST_F(SettingsFile, CameraWithoutElementsKeepsItsValues) {
    // The temporary run is gone after this statement; it leaves a file that holds cam_1 only.
    AppRun(1).save();
    AppRun run(2);
    run.cams[0].gain = 40;
    run.cams[1].gain = 50;
    run.cams[1].drawCam = false;
    LogCapture log;
    run.recall();
    EXPECT_EQ(run.cams[0].gain.get(), 20);
    EXPECT_EQ(run.cams[1].gain.get(), 50);
    EXPECT_FALSE(run.cams[1].drawCam.get());
    expectXmlMessages(log, {{OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"cam_2\""}});

    run.save();
    const std::string file = read("settings.xml");
    // The text before cam_2 must be the one-camera file without its closing settings tag: cam_1 is
    // back at its defaults after the recall, and cam_2 is added behind it inside the same element.
    EXPECT_EQ(file.substr(0, file.find("\t<cam_2>")), oneCameraAtDefaults.substr(0, oneCameraAtDefaults.find("</settings>")));
    EXPECT_NE(file.find("\t\t<Gain_Cam_2>50</Gain_Cam_2>\n"), std::string::npos);
}

// Files that a save would not write back whole. Each is left byte for byte
// and the save says which line it could not take in; a recall reads what its
// rules let it read, which is the "settings" element when it comes before the
// damage and well-formed markup stops nowhere before it.
struct DamagedCase {
    // recalledGain is 33 when the settings element was read and 20, the default, when it was not.
    // saveError holds only the part of the message that varies; the test adds the fixed text
    // around it.
    const char* what;
    std::string file;
    int recalledGain;
    std::vector<XmlMessage> recallMessages;
    std::string saveError;
};

TEST_F(SettingsFile, SaveLeavesADamagedFileAsItIsAndNamesTheLine) {
    const std::string settings33 = withGain(oneCameraAtDefaults, 33);
    const std::string tail = "<SENDPORT>9001</SENDPORT>\n<SENDIP>192.168.1.20</SENDIP>\n";
    const XmlMessage noSettings{OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"settings\""};
    const XmlMessage emptyDocument{OF_LOG_WARNING, "setTo(): empty document"};
    // The NUL case passes a length of 4 to std::string, since a plain literal would end at its
    // first NUL.
    const std::vector<DamagedCase> cases = {
        {"a stray word between two keys", "<CAMWIDTH>640</CAMWIDTH>\n<FRAMERATE>30</FRAMERATE>\noops\n" + tail + settings33,
         20, {noSettings}, "line 3: content outside any element"},
        {"stray text after the settings", settings33 + "leftover words\n" + tail, 33, {},
         "line 18: content outside any element"},
        {"a broken element", "<CAMWIDTH>640</CAMWIDTH>\n" + settings33 + "<FRAMERATE>30</FRAME>\n" + tail, 20,
         {{OF_LOG_ERROR, "parse error: Error reading end tag."}, emptyDocument},
         "line 19: Error reading end tag."},
        {"an unclosed comment", settings33 + "<!-- old keys\n" + tail, 33, {},
         "line 18: a comment that is never closed"},
        {"a second root-level settings", settings33 + tail + oneCameraAtDefaults, 33, {},
         "line 20: a second top-level \"settings\" element"},
        {"binary junk between keys", "<CAMWIDTH>640</CAMWIDTH>\n\x89PNG\x01\x02\n" + tail + settings33, 20,
         {noSettings}, "line 2: content outside any element"},
        {"NUL bytes", settings33 + std::string("\0\0\x01\x02", 4) + "\n" + tail, 33, {},
         "line 18: a NUL byte, where text reading ends"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("settings.xml", c.file);
        AppRun run(1);
        LogCapture log;
        run.recall();
        EXPECT_EQ(run.cams[0].gain.get(), c.recalledGain);
        expectXmlMessages(log, c.recallMessages);

        log.clear();
        // A value that neither the file nor the recall holds, so a save that did write would
        // change the bytes.
        run.cams[0].gain = 50;
        run.save();
        EXPECT_EQ(read("settings.xml"), c.file);
        std::vector<XmlMessage> saveMessages;
        // The save reads the file again and so repeats a parse error, but not the recall's
        // warnings. For the broken element that makes two messages: the parse error, then the
        // refusal to save.
        for (const auto& m : c.recallMessages)
            if (m.level == OF_LOG_ERROR) saveMessages.push_back(m);
        saveMessages.push_back({OF_LOG_ERROR, "couldn't save, \"settings.xml\": " + c.saveError +
                                                  "; a save would lose what follows, so the file is left as it is"});
        expectXmlMessages(log, saveMessages);
        EXPECT_EQ(listing(), std::set<std::string>{"settings.xml"}) << "no temporary file left";
    }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsNotReplaced) {
    // Permission bits don't stop root from reading, so the load would succeed and the expected
    // errors would not appear.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    write("settings.xml", sixKeys);
    std::filesystem::permissions(path("settings.xml"), std::filesystem::perms::none);
    AppRun run(1);
    LogCapture log;
    run.save();
    expectXmlMessages(log, {{OF_LOG_ERROR, "couldn't load, \"settings.xml\": Permission denied"},
                            {OF_LOG_ERROR, "couldn't save, \"settings.xml\": it could not be read: Permission "
                                           "denied; a save would lose what follows, so the file is left as it is"}});
    // The test itself needs to read the file again in order to compare it.
    std::filesystem::permissions(path("settings.xml"), std::filesystem::perms::owner_read);
    EXPECT_EQ(read("settings.xml"), sixKeys);
}

TEST_F(SettingsFile, FirstNodeThatIsNoElementIsKeptAndSkipped) {
    // A comment, an XML declaration and a processing instruction take turns as the first node.
    // With the gain recalled as 33, the first save must give back identical bytes; after the
    // change to 34 only that value may differ.
    for (const std::string first : {"<!-- eyeshare settings -->\n", "<?xml version=\"1.0\" ?>\n", "<?eyeshare keep?>\n"}) {
        SCOPED_TRACE(first);
        const std::string file = first + "<CAMWIDTH>640</CAMWIDTH>\n" + withGain(oneCameraAtDefaults, 33);
        write("settings.xml", file);
        AppRun run(1);
        LogCapture log;
        run.recall();
        EXPECT_EQ(run.cams[0].gain.get(), 33);
        run.save();
        EXPECT_EQ(read("settings.xml"), file);
        run.cams[0].gain = 34;
        run.save();
        EXPECT_EQ(read("settings.xml"), first + "<CAMWIDTH>640</CAMWIDTH>\n" + withGain(oneCameraAtDefaults, 34));
        expectXmlMessages(log, {});
        EXPECT_EQ(startUpKeys(), "640 1080 60 1234 1235 127.0.0.1");
    }
}

TEST_F(SettingsFile, ABareAmpersandSurvivesASaveAndReadsTheSame) {
    struct Case {
        const char* keys;
        const char* written;
        const char* startUp;
    };
    // The bare "&" is written as "&amp;", which reads back as the same character. The spaces
    // around the one in NOTE are not kept, while the space inside the SENDIP value is.
    const Case cases[] = {
        {"<RIG>R&D bench 2</RIG>\n<SENDIP>127.0.0.1 &</SENDIP>\n",
         "<RIG>R&amp;D bench 2</RIG>\n<SENDIP>127.0.0.1 &amp;</SENDIP>\n", "1920 1080 60 1234 1235 127.0.0.1 &"},
        {"<RIG>&&</RIG>\n<NOTE> & </NOTE>\n", "<RIG>&amp;&amp;</RIG>\n<NOTE>&amp;</NOTE>\n",
         "1920 1080 60 1234 1235 127.0.0.1"},
        {"<SENDIP>&&</SENDIP>\n", "<SENDIP>&amp;&amp;</SENDIP>\n", "1920 1080 60 1234 1235 &&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        write("settings.xml", c.keys + withGain(oneCameraAtDefaults, 33));
        // Taken from the hand-written file, to be compared with what the saved file gives at the
        // end.
        const std::string before = startUpKeys();
        EXPECT_EQ(before, c.startUp);
        AppRun run(1);
        LogCapture log;
        run.recall();
        EXPECT_EQ(run.cams[0].gain.get(), 33);
        run.cams[0].gain = 34;
        run.save();
        expectXmlMessages(log, {});
        EXPECT_EQ(read("settings.xml"), c.written + withGain(oneCameraAtDefaults, 34));
        EXPECT_EQ(startUpKeys(), before);
    }
}

TEST_F(SettingsFile, MissingFileFallsBackOnTheDocumentOfThisRun) {
    {
        // This run has neither saved nor loaded, so its document is empty and the recall leaves
        // the gain at 40. In the next block a save has filled the document, and the same recall
        // brings back 20.
        AppRun fresh(1);
        fresh.cams[0].gain = 40;
        LogCapture log;
        fresh.recall();
        EXPECT_EQ(fresh.cams[0].gain.get(), 40);
        expectXmlMessages(log, {{OF_LOG_ERROR, settingsNotFound}, {OF_LOG_WARNING, "setTo(): empty document"}});
    }
    {
        AppRun run(1);
        run.save();
        std::filesystem::remove(path("settings.xml"));
        run.cams[0].gain = 40;
        LogCapture log;
        run.recall();
        EXPECT_EQ(run.cams[0].gain.get(), 20);
        expectXmlMessages(log, {{OF_LOG_ERROR, settingsNotFound}});
    }
    {
        // A recall read the keys; the file goes; the next save writes them back.
        write("settings.xml", sixKeys);
        AppRun run(1);
        run.recall();
        std::filesystem::remove(path("settings.xml"));
        run.save();
        EXPECT_EQ(read("settings.xml"), sixKeys + oneCameraAtDefaults);
    }
}

TEST_F(SettingsFile, SaveThatCannotWriteIsAnErrorAndLeavesWhatWasThere) {
    AppRun run(1);
    {
        // A directory in the file's place makes both the read and the write fail, and it must
        // still be there afterwards.
        std::filesystem::create_directory(path("settings.xml"));
        LogCapture log;
        run.save();
        EXPECT_TRUE(std::filesystem::is_directory(path("settings.xml")));
        expectXmlMessages(log, {{OF_LOG_ERROR, "couldn't load, \"settings.xml\": Is a directory"},
                                {OF_LOG_ERROR, "couldn't save, \"settings.xml\": Is a directory"}});
    }
    {
        write("plain", "a file where the data folder should be");
        // The data folder now lies below a plain file, so it can't be created. Only the toolkit's
        // paths move: read() and listing() still work from the test's own folder.
        ofSetDataPathRoot(path("plain/data"));
        LogCapture log;
        run.save();
        EXPECT_EQ(read("plain"), "a file where the data folder should be");
        expectXmlMessages(log, {{OF_LOG_ERROR, "couldn't load, \"settings.xml\": Not a directory"},
                                {OF_LOG_ERROR, "couldn't save, \"settings.xml\": Not a directory"}});
    }
    // The directory from the first block and the plain file from the second are all that may
    // remain, so neither failed save left a temporary file here.
    EXPECT_EQ(listing(), (std::set<std::string>{"plain", "settings.xml"}));
}

TEST_F(SettingsFile, SaveCreatesAMissingDataFolder) {
    // Nothing has created this folder yet, so the save has to make it before it can write the
    // file.
    ofSetDataPathRoot(path("data"));
    AppRun run(1);
    run.save();
    EXPECT_EQ(read("data/settings.xml"), oneCameraAtDefaults);
}

}  // namespace
