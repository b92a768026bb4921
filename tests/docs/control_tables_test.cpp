// The pages that list the cameras' controls (the settings page, OSC, the web
// page's API, the manual page) say what the program's one table of controls
// says: a control added, renamed or moved there and not in the pages fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camControls.h"

namespace {
// A page that can't be opened comes back as an empty string, not an error; the tests then fail on
// what they compare, since the expected inbound list, for one, holds at least "flip".
std::string readPage(const std::string& relative) {
    std::ifstream in(std::string(EYESHARE_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cells of every Markdown table row that starts with `first` (a regex
// for the first cell).
std::vector<std::vector<std::string>> tableRows(const std::string& page, const std::string& first) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(page);
    std::string line;
    // `first` goes in unescaped, so a caller may pass a pattern; the anchor keeps a match further
    // along the row from counting.
    const std::regex start("^\\| *" + first);
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, start)) continue;
        std::vector<std::string> cells;
        // Without its leading bar, "| a | b |" splits into exactly "a" and "b": getline gives no
        // empty cell after the closing bar.
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|')) {
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            // A blank cell has no first non-space character and is kept as "", so the later
            // columns keep their index.
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Every "/N/name" in `text`, in order.
std::vector<std::string> addresses(const std::string& text) {
    std::vector<std::string> found;
    const std::regex address("/N/([A-Za-z]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), address); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// The result includes `from` and stops before `to`; it is empty when either marker is missing.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    // Searching past `from` matters where `to` also matches its beginning: ".SH " would otherwise
    // be found at ".SH OSC" itself and give an empty section.
    const size_t b = a == std::string::npos ? a : text.find(to, a + from.size());
    return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b - a);
}

std::vector<std::string> inboundNames() {
    std::vector<std::string> names;
    for (const camControl& control : camControls())
        if (control.oscIn) names.push_back(control.name);
    // Controls without oscIn have no inbound name of their own; "flip" is added once, however many
    // there are.
    names.push_back("flip");
    std::sort(names.begin(), names.end());
    return names;
}

// Left unsorted, unlike the inbound names, so the pages must also give the state in the order it
// is sent.
std::vector<std::string> stateNames() {
    std::vector<std::string> names;
    for (const camControl* control : camControlsSentOverOsc()) names.push_back(control->name);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST(ControlTables, SettingsPageListsThePanelInOrder) {
    const auto rows = tableRows(readPage("docs/settings.md"), "[A-Z][A-Za-z ]* Cam N");
    // Fatal, because the loop uses the row's index to look up the control.
    ASSERT_EQ(rows.size(), camControls().size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const camControl& control = camControls()[i];
        ASSERT_EQ(rows[i].size(), 5u) << rows[i][0];
        EXPECT_EQ(rows[i][0], std::string(control.label) + " Cam N");
        EXPECT_EQ(rows[i][1], control.isSwitch ? "switch" : "level") << control.name;
        EXPECT_EQ(rows[i][2], control.isSwitch ? (control.initial ? "on" : "off") : std::to_string(control.initial))
            << control.name;
        EXPECT_EQ(rows[i][3], control.isSwitch ? "" : std::to_string(control.min) + " to " + std::to_string(control.max))
            << control.name;
        const std::string osc = control.oscIn ? "`/N/" + std::string(control.name) + "`" : "`/N/flip`";
        // Only the start of the cell is compared, so notes may follow; the closing backtick in
        // `osc` keeps a longer name from passing.
        EXPECT_EQ(rows[i][4].substr(0, osc.size()), osc) << control.name;
    }
}

TEST(ControlTables, OscPageListsWhatIsReceivedAndSent) {
    const std::string page = readPage("docs/osc.md");
    std::vector<std::string> inbound;
    // Only the first address in a row's first cell counts; at() throws, failing the test, if there
    // is none.
    for (const auto& row : tableRows(page, "`/N/")) inbound.push_back(addresses(row[0]).at(0));
    EXPECT_EQ(sorted(inbound), inboundNames());
    EXPECT_EQ(addresses(between(page, "## The state out", "Apart from")), stateNames());
}

TEST(ControlTables, WebPageNamesEveryControlInOrder) {
    // The list ends at the first closing parenthesis, so one inside it would cut off the names
    // after it.
    const std::string names = between(readPage("docs/web.md"), "The names are OSC's (", ")");
    std::vector<std::string> listed;
    const std::regex name("`([A-Za-z]+)`");
    for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it)
        listed.push_back((*it)[1]);
    std::vector<std::string> expected;
    for (const camControl& control : camControls()) expected.push_back(control.name);
    EXPECT_EQ(listed, expected);
}

TEST(ControlTables, ManualPageListsWhatIsReceivedAndSent) {
    const std::string page = readPage("packaging/eyeshare.1");
    const std::string osc = between(page, ".SH OSC", ".SH ");
    // Must hold before the substr below, which would throw on npos.
    ASSERT_NE(osc.find("The state sent"), std::string::npos);
    EXPECT_EQ(sorted(addresses(between(osc, "Control messages", "The state sent"))), inboundNames());
    EXPECT_EQ(addresses(osc.substr(osc.find("The state sent"))), stateNames());
}
