/*
 * Pins down how parameters and groups behave as handles: a copy shares the underlying value,
 * assigning a plain value writes through the handle, and assigning another handle rebinds it.
 * These rules sit in a table of named functions that one test runs in turn; each function builds
 * its own parameters, so no case depends on another. The other tests cover escaped names and the
 * text forms of single values, the pieces from which a group's path=value lines are built.
 */
#include "ofParameterGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A class shaped like the application's camera groups: a group with
// parameter members that is copied into lists.
class TwoControls : public ofParameterGroup {
public:
    // The group holds handles to these same values, so a write to level and a write through
    // getInt("Level 1") end up in one place, also when made on a copy of the object.
    ofParameter<bool> on;
    ofParameter<int> level;
    void setup(int n) {
        // The number goes into all three names to tell groups in a list apart: setup(1) gives
        // "pair 1" with "On 1" and "Level 1", the names by which the cases below look them up.
        setName("pair " + std::to_string(n));
        on.set("On " + std::to_string(n), true);
        level.set("Level " + std::to_string(n), 20, 0, 63);
        // The order of adding is the order of the lines in the group's text form.
        add(on, level);
    }
};

struct SemanticsCase {
    const char* what;
    std::function<void()> check;
};

const std::vector<SemanticsCase> semantics = {
    {"a copy shares the value", [] {
         ofParameter<int> a("Gain", 20, 0, 63);
         ofParameter<int> b = a;
         // A plain int on the right writes the shared value; b stays bound to the same object as
         // a.
         b = 30;
         EXPECT_EQ(a.get(), 30);
         EXPECT_TRUE(a.isReferenceTo(b));
     }},
    {"assigning a handle rebinds it", [] {
         ofParameter<int> a("A", 1), b("B", 2);
         // With a handle on the right, b drops its own value and name and follows a, so the later
         // write to a is seen through b.
         b = a;
         a = 5;
         EXPECT_EQ(b.get(), 5);
         EXPECT_EQ(b.getName(), "A");
     }},
    {"default-constructed parameters are separate", [] {
         ofParameter<int> a, b;
         a = 3;
         EXPECT_EQ(b.get(), 0);
         EXPECT_FALSE(a.isReferenceTo(b));
         EXPECT_EQ(a.getName(), "");
         EXPECT_FALSE(ofParameter<bool>().get());
     }},
    {"values are never clamped", [] {
         ofParameter<int> gain("Gain", 20, 0, 63);
         // The range is only stored with the parameter: 100 lies above the maximum of 63 and is
         // kept.
         gain = 100;
         EXPECT_EQ(gain.get(), 100);
         gain.set(-7);
         EXPECT_EQ(static_cast<int>(gain), -7);
         EXPECT_EQ(gain.getMin(), 0);
         EXPECT_EQ(gain.getMax(), 63);
     }},
    {"set(name, value, min, max) sets all four", [] {
         ofParameter<int> p;
         p.set("Hue Cam 1", 143, 0, 255);
         EXPECT_EQ(p.getName(), "Hue Cam 1");
         EXPECT_EQ(p.get(), 143);
         EXPECT_EQ(p.getMin(), 0);
         EXPECT_EQ(p.getMax(), 255);
     }},
    {"listeners are told on every set, also an unchanged value", [] {
         ofParameter<int> p("P", 1);
         std::vector<int> told;
         // The listener belongs to the shared value and not to one handle, so the set through copy
         // reaches it too. The calls give 4, then 4 again although nothing changed, then 9 from
         // the text; 11 comes after the removal and is not recorded.
         const size_t id = p.newListener([&](int& v) { told.push_back(v); });
         ofParameter<int> copy = p;
         p = 4;
         copy.set(4);
         p.fromString("9");
         p.removeListener(id);
         p = 11;
         EXPECT_EQ(told, (std::vector<int>{4, 4, 9}));
     }},
    {"ofAddListener on a parameter", [] {
         struct Counter {
             int calls = 0;
             void onChange(bool&) { ++calls; }
         } counter;
         ofParameter<bool> p("P", false);
         ofAddListener(p, &counter, &Counter::onChange);
         p = true;
         // Removal takes the same object and method as the registration did; the second assignment
         // must then leave the count at 1.
         ofRemoveListener(p, &counter, &Counter::onChange);
         p = false;
         EXPECT_EQ(counter.calls, 1);
     }},
    {"a group keeps a handle: writes through the group are seen outside", [] {
         ofParameter<int> gain("Gain", 20);
         ofParameterGroup group("cam 1", gain);
         group.getInt("Gain") = 30;
         EXPECT_EQ(gain.get(), 30);
         gain = 40;
         // Access by index gives a parameter without its value type, so cast<int> is needed before
         // the value can be read.
         EXPECT_EQ(group.get(0).cast<int>().get(), 40);
     }},
    {"copies of a derived group share every member", [] {
         TwoControls source;
         source.setup(1);
         TwoControls copy = source;
         copy.level = 30;
         EXPECT_EQ(source.level.get(), 30);
         EXPECT_EQ(source.getInt("Level 1").get(), 30);
         // The name is shared as well: renaming the copy renames the source.
         copy.setName("renamed");
         EXPECT_EQ(source.getName(), "renamed");
     }},
    {"a nested group reference shares values and survives list growth", [] {
         std::vector<TwoControls> list;
         ofParameterGroup settings;
         for (int i = 0; i < 3; ++i) {
             TwoControls g;
             g.setup(i + 1);
             list.push_back(g);
             // Later calls to push_back may move the list's elements to new memory. The group
             // still reaches their values because it shares the underlying objects and does not
             // depend on where an element lies.
             settings.add(list.back());
         }
         settings.setName("settings");
         settings.getGroup("pair 1").getInt("Level 1") = 7;
         EXPECT_EQ(list[0].level.get(), 7);
         list[2].on = false;
         EXPECT_FALSE(settings.getGroup("pair 3").getBool("On 3").get());
     }},
    {"a moved group takes the source's object", [] {
         TwoControls source;
         source.setup(1);
         // The address identifies the shared object, so the check after the move tells a handover
         // from a new object with equal contents.
         const void* object = source.getInternalObject();
         TwoControls moved = std::move(source);
         EXPECT_EQ(moved.getInternalObject(), object);
         EXPECT_EQ(moved.size(), 2u);
         EXPECT_EQ(moved.getName(), "pair 1");
     }},
    {"order, lookup and iteration", [] {
         ofParameter<bool> a("A", true);
         ofParameter<int> b("B", 2);
         ofParameterGroup g("g", a, b);
         EXPECT_EQ(g.size(), 2u);
         EXPECT_EQ(g[0].getName(), "A");
         EXPECT_EQ(g["B"].toString(), "2");
         EXPECT_TRUE(g.contains("B"));
         EXPECT_FALSE(g.contains("C"));
         EXPECT_EQ(g.getPosition("B"), 1);
         std::vector<std::string> names;
         for (auto& p : g) names.push_back(p->getName());
         EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
         // contains answers false for an unknown name, whereas get throws, so a lookup that may
         // fail needs the check first.
         EXPECT_THROW(g.get("C"), std::out_of_range);
     }},
    {"a value knows the groups it was added to", [] {
         ofParameter<int> p("P", 0);
         ofParameterGroup g("owner", p);
         // Guards the index below: an empty list ends this function here, and the remaining cases
         // still run.
         ASSERT_EQ(p.getParents().size(), 1u);
         EXPECT_EQ(p.getParents()[0].getName(), "owner");
         EXPECT_TRUE(p.getParents()[0].isReferenceTo(g));
     }},
    {"group text form is one line per value, nested by path", [] {
         TwoControls pair;
         pair.setup(1);
         ofParameterGroup settings("settings", pair);
         // Paths start below the group itself, so "settings" does not appear, and the names are in
         // escaped form, with spaces as underscores.
         EXPECT_EQ(settings.toString(), "pair_1/On_1=1\npair_1/Level_1=20\n");
         // The unknown path is skipped without disturbing the other line, and 99 is stored
         // although the maximum is 63.
         settings.fromString("pair_1/Level_1=99\nnowhere/x=3\n");
         EXPECT_EQ(pair.level.get(), 99);
     }},
};

TEST(Parameters, Semantics) {
    for (const auto& c : semantics) {
        // Adds the case's description to any failure inside the function, which otherwise shows
        // only the failed expression.
        SCOPED_TRACE(c.what);
        c.check();
    }
}

TEST(Parameters, EscapedNames) {
    // Each replaced character becomes one underscore, so the length stays the same; hyphens,
    // colons and existing underscores are kept. Different names can therefore share an escaped
    // form, as "cam 10" and "cam_10" would.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Draw Cam 1", "Draw_Cam_1"},
        {"cam 10", "cam_10"},
        {"a<b>c{d}e[f]g,h(i)j/k\\l.m", "a_b_c_d_e_f_g_h_i_j_k_l_m"},
        {"plain-name_ok:1", "plain-name_ok:1"},
        {"", ""},
    };
    for (const auto& [name, escaped] : cases) {
        ofParameter<int> p(name, 0);
        EXPECT_EQ(p.getEscapedName(), escaped) << name;
    }
    ofParameterGroup g;
    g.setName("cam 2");
    EXPECT_EQ(g.getEscapedName(), "cam_2");
}

TEST(Parameters, TextForms) {
    struct IntCase {
        int value;
        std::string text;
    };
    for (const auto& c : std::vector<IntCase>{{20, "20"}, {0, "0"}, {-5, "-5"}, {300, "300"}}) {
        ofParameter<int> p("P", c.value);
        EXPECT_EQ(p.toString(), c.text);
    }
    struct ReadCase {
        std::string text;
        int value;
    };
    for (const auto& c : std::vector<ReadCase>{{"100", 100}, {" -12", -12}, {"640px", 640}, {"abc", 0}, {"+7", 7}}) {
        // 55 is none of the expected results, so a read that left the value alone would fail. Text
        // without a leading number gives 0 and does not keep the old value, and reading stops at
        // the first character that is not a digit, as in "640px".
        ofParameter<int> p("P", 55);
        p.fromString(c.text);
        EXPECT_EQ(p.get(), c.value) << c.text;
    }
    ofParameter<bool> b("B", true);
    EXPECT_EQ(b.toString(), "1");
    // The value is flipped before each read, so both "1" and "0" have to change it to pass.
    b = false;
    EXPECT_EQ(b.toString(), "0");
    b.fromString("1");
    EXPECT_TRUE(b.get());
    b.fromString("0");
    EXPECT_FALSE(b.get());
    EXPECT_EQ(b.valueType(), "bool");
    EXPECT_EQ(ofParameter<int>().valueType(), "int");
    EXPECT_EQ(ofParameterGroup().valueType(), "group");
}

}  // namespace
