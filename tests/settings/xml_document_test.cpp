/*
 * Runs ofXml against real files in a temporary data folder, covering what load accepts and
 * reports, how a document is walked and changed, and what save leaves on disk. Two tables drive
 * the round trips and the load failures; the other tests are sequences in which later checks rest
 * on the state left by earlier calls. Where messages matter, a LogCapture is installed before the
 * calls under test, and the expected list goes to expectXmlMessages, an empty list standing for
 * silence.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "TempDataFolder.h"
#include "XmlMessages.h"
#include "ofXml.h"

namespace {

using Document = TempDataFolder;

struct FormCase {
    const char* what;
    const char* file;
    const char* written;
};

// The expected text is exact to the byte. Quotes in text come back escaped but apostrophes bare,
// and an attribute in single quotes comes back in double quotes. An element holding only text
// stays on one line, while one that also holds an element or a comment puts each child on its own
// line, a tab deeper.
const FormCase formCases[] = {
    {"start-up keys one per line, white space condensed as the start-up reader reads it",
     "<CAMWIDTH> 640 </CAMWIDTH>\n\n<SENDIP>  10.0.0.1  </SENDIP>",
     "<CAMWIDTH>640</CAMWIDTH>\n<SENDIP>10.0.0.1</SENDIP>\n"},
    {"nesting indented by tabs", "<settings>\n  <cam_1>\n    <Gain_Cam_1>20</Gain_Cam_1>\n  </cam_1>\n</settings>",
     "<settings>\n\t<cam_1>\n\t\t<Gain_Cam_1>20</Gain_Cam_1>\n\t</cam_1>\n</settings>\n"},
    {"empty element without a space", "<settings></settings><cam_1 />", "<settings/>\n<cam_1/>\n"},
    {"declaration and comment kept in order", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n<A>1</A>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!-- saved -->\n<A>1</A>\n"},
    {"processing instruction first", "<?eyeshare keep?><A>1</A>", "<?eyeshare keep?>\n<A>1</A>\n"},
    {"text escaped", "<A>&lt;&amp;&gt;&quot;&apos;</A>", "<A>&lt;&amp;&gt;&quot;'</A>\n"},
    {"attributes kept", "<A x=\"1\" y='a&amp;b'/>", "<A x=\"1\" y=\"a&amp;b\"/>\n"},
    {"bare ampersands kept, written escaped", "<RIG>R&D bench 2</RIG>\n<SENDIP>127.0.0.1 &</SENDIP>",
     "<RIG>R&amp;D bench 2</RIG>\n<SENDIP>127.0.0.1 &amp;</SENDIP>\n"},
    {"elements of ampersands only", "<RIG>&&</RIG>\n<NOTE> & </NOTE>\n<A x='&'>&</A>",
     "<RIG>&amp;&amp;</RIG>\n<NOTE>&amp;</NOTE>\n<A x=\"&amp;\">&amp;</A>\n"},
    {"bare ampersand in a quoted attribute", "<A x='a&b'/>", "<A x=\"a&amp;b\"/>\n"},
    {"ampersands in comments and CDATA left raw", "<!-- R&D --><A><![CDATA[a&b]]></A>",
     "<!-- R&D -->\n<A><![CDATA[a&b]]></A>\n"},
    {"mixed content one node per line", "<A>t<B>1</B></A>", "<A>\n\tt\n\t<B>1</B>\n</A>\n"},
    {"comment inside an element", "<A><!--c--><B>2</B></A>", "<A>\n\t<!--c-->\n\t<B>2</B>\n</A>\n"},
    {"carriage returns dropped", "<A>1</A>\r\n<B>2</B>\r\n", "<A>1</A>\n<B>2</B>\n"},
};

// Saves over the file just loaded, then holds both the file and toString() to the same text, so
// the two forms cannot drift apart. Bare ampersands have to load without a message too, as the
// empty list shows.
TEST_F(Document, RewritesEachFileInTheWrittenForm) {
    for (const auto& c : formCases) {
        SCOPED_TRACE(c.what);
        write("form.xml", c.file);
        ofXml xml;
        LogCapture log;
        ASSERT_TRUE(xml.load("form.xml"));
        ASSERT_TRUE(xml.save("form.xml"));
        EXPECT_EQ(read("form.xml"), c.written);
        EXPECT_EQ(xml.toString(), c.written);
        expectXmlMessages(log, {});
    }
}

struct LoadCase {
    const char* what;
    const char* file;  // nullptr: no file; "/": a folder in its place
    std::vector<XmlMessage> expected;
};

// Each failure must give its own single message: a file that is not there, one that breaks off,
// one with nothing in it and a folder are told apart by text alone.
TEST_F(Document, LoadReportsWhyAFileCannotBeRead) {
    const std::vector<LoadCase> cases = {
        {"missing", nullptr, {{OF_LOG_ERROR, "couldn't load, \"in.xml\" not found"}}},
        {"end tag mismatch", "<A>1</A><B>2</C>", {{OF_LOG_ERROR, "parse error: Error reading end tag."}}},
        {"cut off", "<A>1</A><B>2", {{OF_LOG_ERROR, "parse error: Error reading Element value."}}},
        {"empty file", "", {{OF_LOG_ERROR, "parse error: Error document empty."}}},
        {"a folder", "/", {{OF_LOG_ERROR, "couldn't load, \"in.xml\": Is a directory"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one name. Without this the missing case could find a file, and the file
        // left by the empty-file case would stand where the folder has to go.
        std::filesystem::remove_all(path("in.xml"));
        // The null test comes first because building a std::string from a null pointer is
        // undefined.
        if (c.file && std::string(c.file) == "/")
            std::filesystem::create_directory(path("in.xml"));
        else if (c.file)
            write("in.xml", c.file);
        ofXml xml;
        LogCapture log;
        EXPECT_FALSE(xml.load("in.xml"));
        expectXmlMessages(log, c.expected);
    }
}

TEST_F(Document, BrokenFileKeepsCompleteNodesBeforeTheBreakButIsNeverReplaced) {
    const std::string broken = "<A>1</A>\n<!-- note -->\n<B>2</B>\n<C>3<D>4</C>\n<E>5</E>\n";
    write("broken.xml", broken);
    ofXml xml;
    LogCapture log;
    EXPECT_FALSE(xml.load("broken.xml"));
    EXPECT_EQ(xml.toString(), "<A>1</A>\n<!-- note -->\n<B>2</B>\n");
    // The kept nodes show in toString(), yet the document counts as empty for navigation: setTo()
    // warns and exists() just answers false. Code that falls back to defaults on an empty document
    // therefore does so after a broken load.
    EXPECT_TRUE(xml.empty());
    EXPECT_FALSE(xml.setTo("A"));
    EXPECT_FALSE(xml.exists("A"));
    expectXmlMessages(log, {{OF_LOG_ERROR, "parse error: Error reading end tag."},
                         {OF_LOG_WARNING, "setTo(): empty document"}});

    // Written over the file, the kept nodes would lose E: the file stays.
    log.clear();
    EXPECT_FALSE(xml.save("broken.xml"));
    EXPECT_EQ(read("broken.xml"), broken);
    expectXmlMessages(log, {{OF_LOG_ERROR, "couldn't save, \"broken.xml\": line 4: Error reading end tag.; a save "
                                           "would lose what follows, so the file is left as it is"}});
    // The refusal must come without a stray file beside the original.
    EXPECT_EQ(listing(), std::set<std::string>{"broken.xml"});

    // Elsewhere they are a file of their own, which can be read again.
    ASSERT_TRUE(xml.save("kept.xml"));
    EXPECT_EQ(read("kept.xml"), "<A>1</A>\n<!-- note -->\n<B>2</B>\n");
    // Saving under another name lifts the block: the same object can now be navigated without
    // being loaded again.
    EXPECT_FALSE(xml.empty());
    EXPECT_TRUE(xml.setTo("B"));
    EXPECT_EQ(xml.getValue(), "2");
}

// A failed load must not clear the object first: once the file is gone, the value from the earlier
// load is still there to read.
TEST_F(Document, MissingFileKeepsTheDocumentItHeld) {
    write("kept.xml", "<A>1</A>");
    ofXml xml;
    ASSERT_TRUE(xml.load("kept.xml"));
    std::filesystem::remove(path("kept.xml"));
    LogCapture log;
    EXPECT_FALSE(xml.load("kept.xml"));
    EXPECT_EQ(xml.getValue("A"), "1");
    expectXmlMessages(log, {{OF_LOG_ERROR, "couldn't load, \"kept.xml\" not found"}});
}

TEST_F(Document, NavigationWarnsOfTheMissingStepAndStaysPut) {
    write("nav.xml", "<!-- first --><settings><cam_1><Gain_Cam_1>7</Gain_Cam_1></cam_1></settings>");
    ofXml xml;
    ASSERT_TRUE(xml.load("nav.xml"));
    LogCapture log;
    ASSERT_TRUE(xml.setTo("settings"));
    // The step "settings" is found and only cam_2 is missing, so the warning names cam_2 alone and
    // the position remains at settings.
    EXPECT_FALSE(xml.setTo("settings/cam_2"));
    EXPECT_EQ(xml.getName(), "settings");
    EXPECT_FALSE(xml.setToChild("cam_3"));
    ASSERT_TRUE(xml.setToChild("cam_1"));
    EXPECT_EQ(xml.getValue("Gain_Cam_1"), "7");
    EXPECT_FALSE(xml.exists("Hue_Cam_1"));
    // Two steps up lead from cam_1 through settings to the top; the third has nowhere to go. That
    // failure and the exists() miss are silent, so five failed calls give three warnings.
    EXPECT_TRUE(xml.setToParent());
    EXPECT_TRUE(xml.setToParent());
    EXPECT_FALSE(xml.setToParent());
    EXPECT_FALSE(xml.setTo("nothing"));
    expectXmlMessages(log, {{OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"cam_2\""},
                         {OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"cam_3\""},
                         {OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"nothing\""}});

    // An object that never loaded anything gives a different warning, which names no step because
    // there is no tree to search.
    ofXml fresh;
    LogCapture freshLog;
    EXPECT_FALSE(fresh.setTo("settings"));
    expectXmlMessages(freshLog, {{OF_LOG_WARNING, "setTo(): empty document"}});
}

// Reloading the file on each pass must not make the warning new again. The capture stays outside
// the loop because constructing one makes the logger forget earlier repeats, which would let the
// warnings through on every pass.
TEST_F(Document, ARecallEveryFrameWarnsOfAMissingStepOnce) {
    write("nav.xml", "<CAMWIDTH>640</CAMWIDTH>");
    ofXml xml, fresh;
    LogCapture log;
    for (int frame = 0; frame < 600; ++frame) {
        ASSERT_TRUE(xml.load("nav.xml"));
        EXPECT_FALSE(xml.setTo("settings"));
        EXPECT_FALSE(fresh.setTo("settings"));
    }
    expectXmlMessages(log, {{OF_LOG_WARNING, "setCurrentElement(): passed invalid path \"settings\""},
                            {OF_LOG_WARNING, "setTo(): empty document"}});
}

// The four names cover the four outcomes: A has text to replace, B is empty and gains text, C
// holds an element and stays as it was, and D is first created and then filled.
TEST_F(Document, SetValueReplacesTextAddsToEmptyAndKeepsOtherContent) {
    write("values.xml", "<A>old</A><B/><C><x/></C>");
    ofXml xml;
    ASSERT_TRUE(xml.load("values.xml"));
    for (const char* name : {"A", "B", "C", "D"}) {
        // Returns to the top level; otherwise B would be looked for, and added, inside A.
        xml.reset();
        xml.setToChildOrAdd(name);
        xml.setValue("new");
    }
    EXPECT_EQ(xml.toString(), "<A>new</A>\n<B>new</B>\n<C>\n\t<x/>\n</C>\n<D>new</D>\n");
}

TEST_F(Document, SaveCreatesTheDataFolderAndLeavesNoTemporaryFile) {
    ofSetDataPathRoot(folder + "/data/nested");
    ofXml xml;
    xml.setToChildOrAdd("settings");
    ASSERT_TRUE(xml.save("settings.xml"));
    EXPECT_EQ(read("data/nested/settings.xml"), "<settings/>\n");
    // Exactly one entry means that whatever save used on the way to the final file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("data/nested")), {}), 1);
}

TEST_F(Document, SaveThatCannotWriteLogsAnErrorAndLeavesTheOldFile) {
    ofXml xml;
    xml.setToChildOrAdd("settings");
    LogCapture log;

    // Tests run as root, where permissions stop nothing: a folder in the
    // file's place, and a regular file in the folder's place, do.
    std::filesystem::create_directory(path("folder.xml"));
    EXPECT_FALSE(xml.save("folder.xml"));
    EXPECT_TRUE(std::filesystem::is_directory(path("folder.xml")));

    write("plain", "not a folder");
    EXPECT_FALSE(xml.save("plain/settings.xml"));
    EXPECT_EQ(read("plain"), "not a folder");

    // A write that fails part-way, with an old file in place.
    write("old.xml", "<CAMWIDTH>640</CAMWIDTH>\n");
    // Each element takes at least 13 bytes with its line end, so 200 of them exceed 2600 bytes and
    // the 64-byte limit below is sure to be hit.
    for (int i = 0; i < 200; ++i) {
        xml.setToChildOrAdd("Element_" + std::to_string(i));
        xml.setToParent();
    }
    xml.reset();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG instead, the "File too large" expected below.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops. The hard limit stays, so the old value can be set again
    // afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the result is kept and checked only after limit
    // and handler are back; a failure report written to a file could otherwise be cut short as
    // well.
    const bool saved64 = xml.save("old.xml");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved64);
    EXPECT_EQ(read("old.xml"), "<CAMWIDTH>640</CAMWIDTH>\n");

    expectXmlMessages(log, {{OF_LOG_ERROR, "couldn't save, \"folder.xml\": Is a directory"},
                         {OF_LOG_ERROR, "couldn't save, \"plain/settings.xml\": Not a directory"},
                         {OF_LOG_ERROR, "couldn't save, \"old.xml\": File too large"}});
    // None of the three failed saves may leave a partial or temporary file behind.
    EXPECT_EQ(listing(), (std::set<std::string>{"folder.xml", "old.xml", "plain"}));
}

}  // namespace
