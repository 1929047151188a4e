/*
 * Checks the page-action helpers one table at a time: key combinations, main-key codes, wait
 * timeouts and the text of injected scripts. No engine or page is involved, since the scripts are
 * matched as strings and not run. The parser's failure messages are compared whole, so a reworded
 * message must change here as well.
 */
#include "browserhost/actions.h"

#include <gtest/gtest.h>

namespace kyn::browserhost {
namespace {

TEST(ComboKeys, ParsesModifiersInOrderAndRefusesBadCombinations) {
  struct Case {
    std::string combo;
    std::vector<std::string> mods;
    std::string main;
    // Empty for a row that must parse; otherwise the full message, and mods and main are not
    // looked at.
    std::string error;
  };
  std::vector<Case> cases = {
      {"Ctrl+Shift+K", {"ctrl", "shift"}, "K", ""},
      {"cmd+a", {"meta"}, "a", ""},
      {" Option + Control + Enter ", {"alt", "ctrl"}, "Enter", ""},
      {"shift+ctrl+shift+x", {"shift", "ctrl", "shift"}, "x", ""},  // repeats are kept
      {"Win+Super+Command+Meta+1", {"meta", "meta", "meta", "meta"}, "1", ""},
      {"Enter", {}, "Enter", ""},
      {"a+a", {}, "a", ""},  // a part equal to the main key is not a modifier
      {"Ctrl+", {}, "", "无效组合键 \"Ctrl+\"：缺少主键（形如 'Ctrl+A'）"},
      {"+", {}, "", "无效组合键 \"+\"：需要形如 'Enter' 或 'Ctrl+A'"},
      {"  +  ", {}, "", "无效组合键 \"  +  \"：需要形如 'Enter' 或 'Ctrl+A'"},
      {"Foo+A", {}, "", "无效组合键 \"Foo+A\"：\"Foo\" 不是修饰键（ctrl/alt/shift/meta）"},
      {"shift", {}, "", "无效组合键 \"shift\"：缺少主键（形如 'Ctrl+A'）"},
  };
  for (const auto& c : cases) {
    auto r = parseComboKeys(c.combo);
    SCOPED_TRACE(c.combo);
    if (c.error.empty()) {
      // ASSERT ends the test on a wrong outcome, so the lines below do not read a value out of a
      // failed result.
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->Modifiers, c.mods);
      EXPECT_EQ(r->Main, c.main);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(ComboKeys, MainKeyCodes) {
  struct Case {
    std::string key;
    // K and k share code 75 but keep their own spelling, while a key such as / or F5 keeps its
    // name with code 0.
    KeyDef want;
  };
  std::vector<Case> cases = {
      {"K", {"K", "K", 75}},
      {"k", {"k", "k", 75}},
      {"0", {"0", "0", 48}},
      {"9", {"9", "9", 57}},
      {"ENTER", {"Enter", "Enter", 13}},
      {"return", {"Enter", "Enter", 13}},
      {"space", {" ", " ", 32}},
      {"Spacebar", {" ", " ", 32}},
      {"esc", {"Escape", "Escape", 27}},
      {"up", {"ArrowUp", "ArrowUp", 38}},
      {"PageDown", {"PageDown", "PageDown", 34}},
      {"Delete", {"Delete", "Delete", 46}},
      {"Tab", {"Tab", "Tab", 9}},
      {"/", {"/", "/", 0}},
      {"F5", {"F5", "F5", 0}},
      {"é", {"é", "é", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(mainKeyDef(c.key), c.want) << c.key;
}

TEST(WaitTimeout, DefaultsAndClamps) {
  struct Case {
    Json args;
    // The two modes clamp apart: 50 rises to 200 for an element and to 100 for a pause, and 500000
    // falls to 120000 and 60000. A negative timeout_ms gives way to duration_ms, whose 1500.9 is
    // cut to 1500. The string "700" is no number, so the defaults 8000 and 3000 apply.
    int64_t element, pause;
  };
  std::vector<Case> cases = {
      {Json::object(), 8000, 3000},
      {{{"timeout_ms", 50}}, 200, 100},
      {{{"timeout_ms", 90000}}, 90000, 60000},
      {{{"timeout_ms", 500000}}, 120000, 60000},
      {{{"timeout_ms", -1}, {"duration_ms", 1500.9}}, 1500, 1500},
      {{{"timeout_ms", "700"}}, 8000, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waitTimeoutMs(c.args, WaitMode::Element), c.element) << c.args.dump();
    EXPECT_EQ(waitTimeoutMs(c.args, WaitMode::Pause), c.pause) << c.args.dump();
  }
}

TEST(PageScripts, VerdictAndElementLookup) {
  EXPECT_TRUE(evalFlagOK(R"({"ok":true})"));
  EXPECT_TRUE(evalFlagOK(R"({"ok": true, "x":1})"));
  EXPECT_FALSE(evalFlagOK(R"({"ok":false})"));
  EXPECT_FALSE(evalFlagOK("true"));

  EXPECT_EQ(findElJS("", ""), "null");
  EXPECT_EQ(findElJS("", "a[href=\"x\"]"), R"(document.querySelector("a[href=\"x\"]"))");
  // The ref wins over the selector and is looked up in the registry first.
  std::string byRef = findElJS("e12", "#ignored");
  EXPECT_NE(byRef.find(R"(r.get("e12"))"), std::string::npos);
  EXPECT_NE(byRef.find(R"([data-kyn-ref=\"e12\"])"), std::string::npos);
  EXPECT_EQ(byRef.find("#ignored"), std::string::npos);
  // Text lands in scripts only as string literals.
  std::string typed = typeJS("", "#q", "\");alert(1);(\"", false);
  EXPECT_NE(typed.find(R"("\");alert(1);(\"")"), std::string::npos);
  // Amounts are written in shortest form; the origin is never a click point.
  EXPECT_NE(scrollJS("", "", 0, 300).find("window.scrollBy(0,300)"), std::string::npos);
  EXPECT_NE(scrollJS("", "", 1.5, -2).find("window.scrollBy(1.5,-2)"), std::string::npos);
  // The coordinates are pasted into the guard, so for 0,0 it reads !(0===0&&0===0), which is false
  // in the page.
  EXPECT_NE(clickJS("", "", 0, 0).find("!(0===0&&0===0)"), std::string::npos);
}

}  // namespace
}  // namespace kyn::browserhost
