/*
 * Checks the built-in text table and the lookup rules around it. The first two tests walk Keys()
 * against Messages(), so a text added, removed or left out in one language shows up here rather
 * than in the interface. The next ones drive T and Substitute against the built-in texts and
 * literal strings, then TranslateWith against a small table made in the test. The last covers the
 * choice of interface language. The tests share no state and can run in any order.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kyn::i18n {
namespace {

TEST(I18nTable, EveryKeyHasBothLanguagesAndTheSameArguments) {
  const auto& keys = Keys();
  // Adding or removing a key means changing this count and the two table sizes at the end of the
  // test.
  EXPECT_EQ(keys.size(), 121u);
  std::set<std::string> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), keys.size()) << "duplicate key";

  // A key is one of these areas followed by one or more dotted parts of lower-case letters and
  // underscores: "path.reason.other" matches, while a bare "path" or a part with a digit does not.
  const std::regex shape(
      R"((team|dialog|desktop_host|error|capture|memory|approval|recording|request_user_input|conversation|notification|path|startup)(\.[a-z_]+)+)");
  std::vector<std::string> withMarks;
  for (const auto& k : keys) {
    EXPECT_TRUE(std::regex_match(k, shape)) << k;
    for (auto lang : {kEnglish, kChinese}) {
      const auto& t = Messages().at(std::string(lang));
      // ASSERT ends the test here, because the at(k) calls below would throw on a missing key.
      ASSERT_TRUE(t.contains(k)) << lang << " lacks " << k;
      EXPECT_FALSE(t.at(k).empty()) << lang << " " << k;
    }
    // Only the presence of a mark is compared, not how many there are.
    bool en = Messages().at("en").at(k).find("%s") != std::string::npos;
    bool zh = Messages().at("zh").at(k).find("%s") != std::string::npos;
    EXPECT_EQ(en, zh) << k;
    if (en) withMarks.push_back(k);
  }
  // Texts that name a file or folder take it as an argument.
  EXPECT_EQ(std::set<std::string>(withMarks.begin(), withMarks.end()),
            (std::set<std::string>{
                "notification.request_completed.message", "notification.settings_not_applied.message",
                "error.storage.no_space", "error.storage.read_only", "error.storage.permission", "error.storage.failed",
                "error.workspace.path_too_long", "error.workspace.path_unusable", "path.reason.other",
                "startup.folder_name_unusable", "startup.folder_unwritable", "startup.prepare_failed"}));
  // Together with the loop above, equal sizes prove that neither language holds a key that Keys()
  // does not list.
  EXPECT_EQ(Messages().at("en").size(), 121u);
  EXPECT_EQ(Messages().at("zh").size(), 121u);
}

// Desktop control runs on Linux: its texts send the user to no other platform's settings.
TEST(I18nTable, DesktopControlTextsFitThisPlatform) {
  int desktop = 0;
  for (const auto& k : Keys()) {
    if (!k.starts_with("desktop_host.")) continue;
    ++desktop;
    for (auto lang : {kEnglish, kChinese}) {
      const std::string& text = Messages().at(std::string(lang)).at(k);
      // The search is for exact substrings; the trailing space keeps "Mac " from matching a word
      // such as "Machine".
      for (const char* other : {"macOS", "Mac ", "System Settings", "Privacy", "系统偏好", "隐私与安全"})
        EXPECT_EQ(text.find(other), std::string::npos) << lang << " " << k << ": " << text;
    }
  }
  // Without this the test would pass with nothing checked if the key prefix changed.
  EXPECT_GT(desktop, 10);
}

TEST(I18nT, LookupFallbacksAndSubstitution) {
  struct Case {
    std::string key, lang;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"approval.card.title", "zh", "审批确认"},
      {"approval.card.title", "en", "Approval required"},
      {"approval.card.title", "fr", "审批确认"},
      {"approval.card.title", "", "审批确认"},
      {"approval.card.title", "EN", "审批确认"},  // codes are exact; the caller normalises
      {"no.such.key", "zh", "no.such.key"},
      {"no.such.key", "en", "no.such.key"},
      {"no.such.key", "de", "no.such.key"},
      // Without arguments the mark is not interpreted.
      {"notification.request_completed.message", "en", "Session \"%s\" finished"},
      {"notification.request_completed.message", "zh", "会话「%s」输出完成"},
  };
  for (const auto& c : cases) EXPECT_EQ(T(c.key, c.lang), c.want) << c.key << " / " << c.lang;

  // A literal takes the const char* overload of argText. Without that overload, the pointer would
  // convert to bool ahead of string_view, and the text would read "true".
  EXPECT_EQ(T("notification.request_completed.message", "en", "Fix login"), "Session \"Fix login\" finished");
  EXPECT_EQ(T("notification.request_completed.message", "zh", std::string("修复登录")), "会话「修复登录」输出完成");
  // A title that looks like a format is inserted verbatim, never expanded.
  EXPECT_EQ(T("notification.request_completed.message", "en", "%s %d %n"), "Session \"%s %d %n\" finished");
  // Numbers go through std::to_chars, so the digits do not depend on the locale.
  EXPECT_EQ(T("notification.request_completed.message", "en", 42), "Session \"42\" finished");
  // Extra arguments are dropped; a text without marks stays as it is.
  EXPECT_EQ(T("approval.card.title", "en", "x", "y"), "Approval required");
  EXPECT_EQ(T("no.such.key", "en", "x"), "no.such.key");
}

TEST(I18nT, SubstituteFillsMarksInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string want;
  };
  // Only the exact pair "%s" is a mark: "%%" is not collapsed to one percent sign, and a lone "%"
  // at the end is plain text.
  const std::vector<Case> cases = {
      {"a %s b %s c", {"1", "2"}, "a 1 b 2 c"},
      {"a %s b %s c", {"1"}, "a 1 b %s c"},
      {"100% sure %s", {"x"}, "100% sure x"},
      {"%d %q %%", {"x"}, "%d %q %%"},
      {"%s", {"%s"}, "%s"},
      {"trailing %", {"x"}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(Substitute(c.text, c.args), c.want) << c.text;
}

TEST(I18nT, FallsBackToEnglishThenKeyForEmptyTexts) {
  // A table made by hand is needed because the built-in one has no empty texts, as the first test
  // demands.
  Table table;
  table["zh"]["only.en"] = "";
  table["en"]["only.en"] = "English";
  table["en"]["empty.both"] = "";
  table["zh"]["only.zh"] = "中文";

  EXPECT_EQ(TranslateWith(table, "only.en", "zh"), "English");
  // Two fallbacks in a row: "xx" is unknown and becomes "zh", whose text is empty, so the English
  // one is used.
  EXPECT_EQ(TranslateWith(table, "only.en", "xx"), "English");
  // "zh" has no entry at all for this key, so a missing text must behave like an empty one.
  EXPECT_EQ(TranslateWith(table, "empty.both", "zh"), "empty.both");
  // English never falls back to Chinese.
  EXPECT_EQ(TranslateWith(table, "only.zh", "en"), "only.zh");
  EXPECT_EQ(TranslateWith(table, "only.zh", "zh"), "中文");
}

TEST(I18nLanguage, AccountScopeDecidesElseCoreSetting) {
  struct Case {
    std::string scope, accountLang, coreLang, want;
  };
  // The core setting is trimmed and lower-cased before it is compared, so " EN " gives "en". In
  // the last row a signed-in account without a language gives "zh", even though the core setting
  // is "en".
  const std::vector<Case> cases = {
      {"", "", "en", "en"},       {"", "", " EN ", "en"},
      {"", "en", "zh", "zh"},  // no account: its language is not used
      {"", "", "", "zh"},         {"", "", "fr", "zh"},
      {"ab12", "en", "zh", "en"}, {"ab12", "zh", "en", "zh"},  // signed in: the account's default wins over kyn-core
      {"ab12", "", "en", "zh"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InterfaceLanguage(c.scope, c.accountLang, c.coreLang), c.want)
        << c.scope << "/" << c.accountLang << "/" << c.coreLang;
}

}  // namespace
}  // namespace kyn::i18n
