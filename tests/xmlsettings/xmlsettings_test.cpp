/*
 * Writes small XML files to disk, loads them with ofxXmlSettings and checks what getValue returns
 * for a key, or that the default comes back. The reading rules stand in tables of cases, one each
 * for integers, strings and broken files, and a parameterized test runs once for each row. Single
 * tests cover what a table row can't show: picking among repeated elements, absent files, the data
 * folder, loading twice and stray text. A fixture gives each test its own folder, made before the
 * test and removed after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ofUtils.h"
#include "ofxXmlSettings.h"

namespace {

// Each test writes real files in its own temporary folder.
class XmlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, and
        // folder can be set only after the call.
        char pattern[] = "/tmp/xmlsettings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    // Runs after a failed assertion too, so a failing test doesn't leave its folder behind.
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    // The temporary stream is closed at the end of its statement, so the content is on file before
    // the path is returned and loaded. Writing a name again replaces the earlier content.
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Has no trailing slash; whoever builds a path adds it.
    std::string folder;
};

// Where a row expects a value from the file, its default is a different number, so a default
// returned by mistake can't pass. Rows for a missing key expect the default itself.
struct IntCase {
    const char* what;
    const char* file;
    const char* key;
    int defaultValue;
    int expected;
};

// Two outcomes are easily confused. A key counts as missing, and gives the default, unless the
// first child of its element is text: "30<x/>" reads 30, but "<x/>30" gives 60. Text that is there
// but doesn't start with a number gives 0, not the default, as "wide" does. Digits are read in
// base ten up to the first other character, so "0x10" stops at the x and gives 0, "010" gives 10
// and "29.97" gives 29.
const IntCase intCases[] = {
    {"plain value", "<CAMWIDTH>640</CAMWIDTH>", "CAMWIDTH", 1920, 640},
    {"several top-level elements", "<CAMWIDTH>640</CAMWIDTH><CAMHEIGHT>480</CAMHEIGHT>", "CAMHEIGHT", 1080, 480},
    {"first of two elements of the name", "<FRAMERATE>30</FRAMERATE><FRAMERATE>15</FRAMERATE>", "FRAMERATE", 60, 30},
    {"nested element is not a key", "<settings><FRAMERATE>30</FRAMERATE></settings>", "FRAMERATE", 60, 60},
    {"names are case-sensitive", "<framerate>30</framerate>", "FRAMERATE", 60, 60},
    {"attributes are not read", "<FRAMERATE value=\"30\"/>", "FRAMERATE", 60, 60},
    {"empty element is missing", "<FRAMERATE></FRAMERATE>", "FRAMERATE", 60, 60},
    {"self-closed element is missing", "<FRAMERATE/>", "FRAMERATE", 60, 60},
    {"first child an element is missing", "<FRAMERATE><x/>30</FRAMERATE>", "FRAMERATE", 60, 60},
    {"first child a comment is missing", "<FRAMERATE><!-- c -->30</FRAMERATE>", "FRAMERATE", 60, 60},
    {"text before a nested element counts", "<FRAMERATE>30<x/></FRAMERATE>", "FRAMERATE", 60, 30},
    {"trailing text ignored", "<CAMWIDTH>640px</CAMWIDTH>", "CAMWIDTH", 1920, 640},
    {"leading white space", "<CAMWIDTH>   \n\t 640 </CAMWIDTH>", "CAMWIDTH", 1920, 640},
    {"plus sign", "<SENDPORT>+9000</SENDPORT>", "SENDPORT", 1235, 9000},
    {"minus sign", "<CAMWIDTH>-5</CAMWIDTH>", "CAMWIDTH", 1920, -5},
    {"no number gives zero", "<CAMWIDTH>wide</CAMWIDTH>", "CAMWIDTH", 1920, 0},
    {"sign alone gives zero", "<CAMWIDTH>-</CAMWIDTH>", "CAMWIDTH", 1920, 0},
    {"decimal, not octal or hex", "<SENDPORT>0x10</SENDPORT>", "SENDPORT", 1235, 0},
    {"leading zeros are decimal", "<SENDPORT>010</SENDPORT>", "SENDPORT", 1235, 10},
    {"fraction cut", "<FRAMERATE>29.97</FRAMERATE>", "FRAMERATE", 60, 29},
    {"missing key", "<CAMWIDTH>640</CAMWIDTH>", "CAMHEIGHT", 1080, 1080},
    {"order does not matter", "<B>2</B><CAMWIDTH>7</CAMWIDTH><A>1</A>", "CAMWIDTH", 1, 7},
    {"CDATA is text", "<CAMWIDTH><![CDATA[320]]></CAMWIDTH>", "CAMWIDTH", 1920, 320},
    {"with declaration and comments", "<?xml version=\"1.0\"?>\n<!-- start-up -->\n<CAMWIDTH>320</CAMWIDTH>\n", "CAMWIDTH", 1920, 320},
    {"entity before the digits", "<CAMWIDTH>&#32;12</CAMWIDTH>", "CAMWIDTH", 1, 12},
};

// XmlFiles is already a Test, so the parameter comes from WithParamInterface; TestWithParam would
// bring in a second Test base.
class IntKeys : public XmlFiles, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IntKeys, ReadAsTheRulesSay) {
    const IntCase& c = GetParam();
    ofxXmlSettings xml;
    // Must stop the test on failure: with nothing loaded, the rows that expect the default would
    // pass for the wrong reason.
    ASSERT_TRUE(xml.loadFile(write("settings.xml", c.file))) << c.what;
    EXPECT_EQ(xml.getValue(c.key, c.defaultValue), c.expected) << c.what;
}

// Rows are numbered in the test names, which is why each check prints its what. A new row in the
// table runs without further changes.
INSTANTIATE_TEST_SUITE_P(Table, IntKeys, ::testing::ValuesIn(intCases));

struct StringCase {
    const char* what;
    const char* file;
    const char* expected;
};

// White space is trimmed at both ends and each run inside becomes one space. Entities are decoded
// once, and an ampersand that starts none stays as it is: in "R&D &amp;&c" only the middle one is
// decoded, which gives "R&D &&c".
const StringCase stringCases[] = {
    {"dotted address", "<SENDIP>192.168.1.20</SENDIP>", "192.168.1.20"},
    {"host name", "<SENDIP>localhost</SENDIP>", "localhost"},
    {"white space condensed", "<SENDIP>  \n my   host\t\tname \n</SENDIP>", "my host name"},
    {"entities decoded", "<SENDIP>a&amp;b&lt;c&gt;d&quot;e&apos;f</SENDIP>", "a&b<c>d\"e'f"},
    {"numeric character reference", "<SENDIP>&#65;&#x42;</SENDIP>", "AB"},
    {"an ampersand that starts no entity is kept", "<SENDIP>127.0.0.1 &</SENDIP>", "127.0.0.1 &"},
    {"bare ampersands beside entities", "<SENDIP>R&D &amp;&c</SENDIP>", "R&D &&c"},
    {"ampersands only", "<SENDIP>&&</SENDIP>", "&&"},
    {"one ampersand among white space", "<SENDIP> & </SENDIP>", "&"},
    {"empty element takes the default", "<SENDIP></SENDIP>", "127.0.0.1"},
    {"comment first takes the default", "<SENDIP><!-- x -->10.0.0.1</SENDIP>", "127.0.0.1"},
    {"first element of the name", "<SENDIP>10.0.0.1</SENDIP><SENDIP>10.0.0.2</SENDIP>", "10.0.0.1"},
    {"missing key", "<SENDPORT>1</SENDPORT>", "127.0.0.1"},
};

class StringKeys : public XmlFiles, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringKeys, ReadAsTheRulesSay) {
    const StringCase& c = GetParam();
    ofxXmlSettings xml;
    ASSERT_TRUE(xml.loadFile(write("settings.xml", c.file))) << c.what;
    EXPECT_EQ(xml.getValue("SENDIP", "127.0.0.1"), c.expected) << c.what;
    // A literal and a std::string as the default must lead to the same result, so both ways of
    // calling are checked.
    EXPECT_EQ(xml.getValue("SENDIP", std::string("127.0.0.1")), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, StringKeys, ::testing::ValuesIn(stringCases));

// The index starts at 0 and counts only elements of the asked name, so the J in between is skipped
// and index 1 finds the second K. An index past the last one, or below zero, gives the default,
// here -1.
TEST_F(XmlFiles, WhichPicksLaterElementsOfTheName) {
    ofxXmlSettings xml;
    ASSERT_TRUE(xml.loadFile(write("s.xml", "<K>1</K><J>9</J><K>2</K>")));
    EXPECT_EQ(xml.getValue("K", -1, 0), 1);
    EXPECT_EQ(xml.getValue("K", -1, 1), 2);
    EXPECT_EQ(xml.getValue("K", -1, 2), -1);
    EXPECT_EQ(xml.getValue("K", -1, -1), -1);
}

// A failed load leaves an object that can still be asked, so a program can start without its
// settings file.
TEST_F(XmlFiles, MissingFileGivesEveryDefault) {
    ofxXmlSettings xml;
    EXPECT_FALSE(xml.loadFile(folder + "/absent.xml"));
    EXPECT_EQ(xml.getValue("CAMWIDTH", 1920), 1920);
    EXPECT_EQ(xml.getValue("SENDIP", "127.0.0.1"), "127.0.0.1");
}

TEST_F(XmlFiles, NameIsResolvedInTheDataFolder) {
    // The data root is shared by the whole process, so it is put back for the tests that follow.
    const std::string previous = ofGetDataPathRoot();
    ofSetDataPathRoot(folder);
    write("settings.xml", "<CAMHEIGHT>240</CAMHEIGHT>");
    ofxXmlSettings xml;
    // Not an ASSERT, which would return before the root is restored and leave it pointing at a
    // folder that TearDown deletes.
    EXPECT_TRUE(xml.loadFile("settings.xml"));
    ofSetDataPathRoot(previous);
    // Read after the root has changed back: the values come from what was loaded, not from the
    // file again.
    EXPECT_EQ(xml.getValue("CAMHEIGHT", 1080), 240);
}

// The same object has to be used for both loads. The second one fails, yet 640 must be gone, so a
// failed load clears the old values too.
TEST_F(XmlFiles, ReloadForgetsTheEarlierFile) {
    ofxXmlSettings xml;
    ASSERT_TRUE(xml.loadFile(write("a.xml", "<CAMWIDTH>640</CAMWIDTH>")));
    EXPECT_FALSE(xml.loadFile(folder + "/absent.xml"));
    EXPECT_EQ(xml.getValue("CAMWIDTH", 1920), 1920);
}

// A file broken part-way: the keys standing before the break are read, the
// ones after it take their defaults. TinyXML keeps the element in which it
// met the error, with the text it had read before the error, so that
// element's key counts when its text came first.
struct BrokenCase {
    const char* what;
    const char* file;
    // Either 30, when the text was read before the error, or 60, the default the test passes.
    int frameRate;
};

// In each row the width and the address stand whole before the break, and the error lies in the
// FRAMERATE element. With "30</FRAME>" the text was already read, so 30 counts. A repeated
// attribute breaks the start tag before any text, and a broken nested element comes first in place
// of text, so both give 60.
const BrokenCase brokenCases[] = {
    {"mismatched end tag", "<CAMWIDTH>640</CAMWIDTH>\n<SENDIP>10.1.2.3</SENDIP>\n<FRAMERATE>30</FRAME>\n<SENDPORT>9000</SENDPORT>", 30},
    {"file ends inside an element", "<CAMWIDTH>640</CAMWIDTH><SENDIP>10.1.2.3</SENDIP><FRAMERATE>30", 30},
    {"file ends inside an end tag", "<CAMWIDTH>640</CAMWIDTH><SENDIP>10.1.2.3</SENDIP><FRAMERATE>30</FRAMERA", 30},
    {"repeated attribute", "<CAMWIDTH>640</CAMWIDTH><SENDIP>10.1.2.3</SENDIP><FRAMERATE a=\"1\" a=\"2\">30</FRAMERATE><SENDPORT>9000</SENDPORT>", 60},
    {"unterminated attribute", "<CAMWIDTH>640</CAMWIDTH><SENDIP>10.1.2.3</SENDIP><FRAMERATE a=\"1>30</FRAMERATE><SENDPORT>9000</SENDPORT>", 60},
    {"unterminated comment", "<CAMWIDTH>640</CAMWIDTH><SENDIP>10.1.2.3</SENDIP><FRAMERATE><!-- 30</FRAMERATE><SENDPORT>9000</SENDPORT>", 60},
    {"broken nested element", "<CAMWIDTH>640</CAMWIDTH><SENDIP>10.1.2.3</SENDIP><FRAMERATE><x>3</y></FRAMERATE><SENDPORT>9000</SENDPORT>", 60},
};

class BrokenFiles : public XmlFiles, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFiles, KeysBeforeTheErrorAreRead) {
    const BrokenCase& c = GetParam();
    ofxXmlSettings xml;
    // False here doesn't mean that nothing was loaded: the keys checked below are still available.
    EXPECT_FALSE(xml.loadFile(write("broken.xml", c.file))) << c.what;
    EXPECT_EQ(xml.getValue("CAMWIDTH", 1920), 640) << c.what;
    EXPECT_EQ(xml.getValue("SENDIP", "127.0.0.1"), "10.1.2.3") << c.what;
    EXPECT_EQ(xml.getValue("FRAMERATE", 60), c.frameRate) << c.what;
    // Where a row has a SENDPORT of 9000 after the break, 1235 shows that it was not read.
    EXPECT_EQ(xml.getValue("SENDPORT", 1235), 1235) << c.what;
}

// TinyXML ends the document quietly at text between top-level elements;
// what follows is not read, though no error is reported.
TEST_F(XmlFiles, TextBetweenTopLevelElementsEndsTheDocument) {
    ofxXmlSettings xml;
    // The result is true although 9000 is lost, so a caller can't tell from it that the file was
    // read only in part.
    EXPECT_TRUE(xml.loadFile(write("s.xml", "<CAMWIDTH>640</CAMWIDTH> stray <SENDPORT>9000</SENDPORT>")));
    EXPECT_EQ(xml.getValue("CAMWIDTH", 1920), 640);
    EXPECT_EQ(xml.getValue("SENDPORT", 1235), 1235);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenFiles, ::testing::ValuesIn(brokenCases));

}  // namespace
