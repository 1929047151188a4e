/*
 * Tests for reading, rewriting and registering the desktop entry, and for running tools under a
 * time limit. Registration works on a temporary installation and data folder, with a fake runner
 * that records each command line and gives a preset answer. The tests can thus compare the exact
 * commands and their order as well as the files left behind. Only the last test starts real
 * processes.
 */
#include "update/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "update/test_support.h"

namespace kyn::update {
namespace {

namespace fs = std::filesystem;
using kyn::testing::TempDir;

// Holds the awkward forms on purpose: a MIME type that is no scheme, blanks around the second
// scheme, and a second group whose Exec has blanks around "=" and a quoted command.
constexpr const char* kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=KYN Agent Dev\n"
    "Exec=kyn-gui %u\n"
    "Icon=com-velmora-kyn-app-dev\n"
    "MimeType=text/plain;x-scheme-handler/kynagent-dev; x-scheme-handler/other ;\n"
    "\n"
    "[Desktop Action New]\n"
    "Name=New\n"
    "Exec = \"kyn gui\" --new\n";

// "registered", "unchanged" or the error, for comparing whole outcomes.
template <typename T>
std::string outcome(const Result<T>& r) {
  // Errors get a prefix so that they can't be mistaken for a tool's output of the same words.
  if (!r) return "error: " + r.error().Message();
  if constexpr (std::is_same_v<T, bool>) {
    return *r ? "registered" : "unchanged";
  } else {
    return *r;
  }
}

// The expected strings are escaped once more for C++. In the file, the path /x/a\b/kyn-gui stands
// between quotes with four backslashes.
TEST(DesktopEntry, NamesTheProgramAsTheEntryRulesRequire) {
  struct Case {
    std::string name, program, exec;
  } cases[] = {
      {"a plain path as it is", "/opt/kyn/bin/kyn-gui", "Exec=/opt/kyn/bin/kyn-gui %u"},
      {"a blank makes it quoted", "/home/a b/kyn/bin/kyn-gui", "Exec=\"/home/a b/kyn/bin/kyn-gui\" %u"},
      {"quote, dollar and backtick escaped inside the quotes", "/x/a\"$`/kyn-gui",
       "Exec=\"/x/a\\\\\"\\\\$\\\\`/kyn-gui\" %u"},
      {"a backslash escaped for the quotes and again for the value", "/x/a\\b/kyn-gui",
       "Exec=\"/x/a\\\\\\\\b/kyn-gui\" %u"},
      {"a percent sign is no field code", "/x/100%/kyn-gui", "Exec=/x/100%%/kyn-gui %u"},
  };
  for (const auto& c : cases) {
    auto text = entryForProgram(kEntry, c.program);
    ASSERT_TRUE(text) << c.name << ": " << text.error().Message();
    // The newlines on both sides make the whole Exec line match, so extra text before or after it
    // would fail the case.
    EXPECT_NE(text->find("\n" + c.exec + "\n"), std::string::npos) << c.name << ":\n" << *text;
  }
  // Every group's command is this program; the arguments after a quoted command stay.
  auto text = entryForProgram(kEntry, "/opt/kyn/bin/kyn-gui");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=KYN Agent Dev\nExec=/opt/kyn/bin/kyn-gui %u\n"
            "Icon=com-velmora-kyn-app-dev\nMimeType=text/plain;x-scheme-handler/kynagent-dev; x-scheme-handler/other "
            ";\n\n[Desktop Action New]\nName=New\nExec=/opt/kyn/bin/kyn-gui --new\n");

  // In turn a relative path, one with a newline, and one with the byte 0xff, which never occurs in
  // UTF-8.
  for (const std::string bad : {"kyn-gui", "/x/a\nb/kyn-gui", "/x/\xff/kyn-gui"})
    EXPECT_FALSE(entryForProgram(kEntry, bad)) << bad;
  // The old command's quote never closes, so there is no telling where its arguments begin.
  EXPECT_FALSE(entryForProgram("[Desktop Entry]\nExec=\"/x/kyn-gui %u\n", "/opt/kyn/bin/kyn-gui"));
}

// A failed ASSERT in a helper returns only from the helper: the failure is recorded, but the
// calling test goes on.
void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(WriteFileAtomic(path.string(), content));
}

// An installation with its entry and icons, and a user data folder, with the desktop's
// tools answered here.
struct Fixture {
  TempDir tmp;
  fs::path root, data;
  // Command lines in the order they were run. They add up over several registrations until a test
  // clears them.
  std::vector<std::vector<std::string>> ran;
  std::string handler;           // what "xdg-mime query default" answers
  // "none" matches no tool name, so by default each one succeeds.
  std::string failing = "none";  // the tool that fails

  Fixture() {
    root = tmp / "kyn_1.0.0_linux-amd64";
    data = tmp / "data";
    put(root / "share/applications/com-velmora-kyn-app-dev.desktop", kEntry);
    for (const char* size : {"16x16", "256x256"})
      put(root / "share/icons/hicolor" / size / "apps/com-velmora-kyn-app-dev.png", std::string("png ") + size);
    put(root / "share/icons/hicolor/scalable/apps/com-velmora-kyn-app-dev.svg", "<svg/>");
    // Shares a folder with a wanted icon but has another name, to show that icons are chosen by
    // the entry's Icon value and not by folder.
    put(root / "share/icons/hicolor/16x16/apps/other.png", "not ours");
  }
  Registration registration() {
    Registration r;
    r.installRoot = root.string();
    r.program = (root / "bin/kyn-gui").string();
    r.dataHome = data.string();
    // The lambda holds a pointer to this fixture, so the registration must not be used after the
    // fixture is gone.
    r.run = [this](const std::vector<std::string>& argv) -> Result<std::string> {
      ran.push_back(argv);
      if (argv[0] == failing) return Fail(argv[0] + ": exit status 1");
      // The newline stands in for the line end of a tool's output, which registration has to trim
      // before comparing. Only a query has "query" in second place; the other calls carry "-q" or
      // "default" there and get an empty answer.
      return argv[1] == "query" ? handler + "\n" : std::string();
    };
    return r;
  }
  std::string userEntry() const {
    return ReadFile((data / "applications/com-velmora-kyn-app-dev.desktop").string()).value_or("");
  }
  // One query for each scheme, in the order of the MimeType line.
  std::vector<std::vector<std::string>> queries() const {
    return {{"xdg-mime", "query", "default", "x-scheme-handler/kynagent-dev"},
            {"xdg-mime", "query", "default", "x-scheme-handler/other"}};
  }
  // The database update comes first, then a single call that carries both schemes.
  std::vector<std::vector<std::string>> registering() const {
    return {{"update-desktop-database", "-q", (data / "applications").string()},
            {"xdg-mime", "default", "com-velmora-kyn-app-dev.desktop", "x-scheme-handler/kynagent-dev",
             "x-scheme-handler/other"}};
  }
};

TEST(DesktopEntry, ReadsTheInstallationsEntry) {
  Fixture f;
  auto entry = findInstalledEntry(f.root.string());
  ASSERT_TRUE(entry) << entry.error().Message();
  EXPECT_EQ(entry->id, "com-velmora-kyn-app-dev");
  EXPECT_EQ(entry->icon, "com-velmora-kyn-app-dev");
  EXPECT_EQ(entry->schemes, (std::vector<std::string>{"kynagent-dev", "other"}));
  EXPECT_EQ(entry->text, kEntry);

  // A second entry makes the choice ambiguous; the line after the next covers a root that does not
  // exist.
  put(f.root / "share/applications/second.desktop", kEntry);
  EXPECT_FALSE(findInstalledEntry(f.root.string()));
  EXPECT_FALSE(findInstalledEntry(f.tmp / "none"));
}

TEST(DesktopEntry, RegistersOnceAndAgainWhenTheDesktopForgotIt) {
  Fixture f;
  ASSERT_EQ(outcome(registerDesktopEntry(f.registration())), "registered");
  auto want = entryForProgram(kEntry, (f.root / "bin/kyn-gui").string()).value();
  EXPECT_EQ(f.userEntry(), want);
  EXPECT_EQ(f.ran, f.registering()) << "nothing is asked before the first registration";
  for (const char* icon : {"16x16/apps/com-velmora-kyn-app-dev.png", "256x256/apps/com-velmora-kyn-app-dev.png",
                           "scalable/apps/com-velmora-kyn-app-dev.svg"})
    EXPECT_TRUE(PathExists((f.data / "icons/hicolor" / icon).string())) << icon;
  // The icon that the entry does not name stays behind.
  EXPECT_FALSE(PathExists((f.data / "icons/hicolor/16x16/apps/other.png").string()));
  EXPECT_EQ(ReadFile((f.data / "icons/hicolor/256x256/apps/com-velmora-kyn-app-dev.png").string()).value_or(""),
            "png 256x256");
  struct stat st {};
  ASSERT_EQ(::stat((f.data / "applications/com-velmora-kyn-app-dev.desktop").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // In place, and the desktop names it: nothing is written again.
  f.ran.clear();
  // With the text already in place from the first run, this answer is the last condition for
  // leaving everything alone.
  f.handler = "com-velmora-kyn-app-dev.desktop";
  ASSERT_EQ(outcome(registerDesktopEntry(f.registration())), "unchanged");
  EXPECT_EQ(f.ran, f.queries());

  // Another handler took the scheme: registered again.
  f.ran.clear();
  f.handler = "browser.desktop";
  ASSERT_EQ(outcome(registerDesktopEntry(f.registration())), "registered");
  // The text still matches, so the queries come first. Both are made although the first answer
  // already settles it, and the registering commands follow.
  auto expected = f.queries();
  for (auto& step : f.registering()) expected.push_back(step);
  EXPECT_EQ(f.ran, expected);
}

// The handler is right from the start, so each case depends on the entry's text or on force alone.
TEST(DesktopEntry, AnEntryOfAnotherPlaceOrAnOlderBuildIsReplaced) {
  Fixture f;
  f.handler = "com-velmora-kyn-app-dev.desktop";
  struct Case {
    std::string name, userEntry;
    bool force;
  } cases[] = {
      {"an entry naming a moved installation", entryForProgram(kEntry, "/elsewhere/bin/kyn-gui").value(), false},
      {"an entry of an older build", "[Desktop Entry]\nExec=" + (f.root / "bin/kyn-gui").string() + " %u\n", false},
      {"after an update swapped the installation", entryForProgram(kEntry, (f.root / "bin/kyn-gui").string()).value(),
       true},
  };
  for (const auto& c : cases) {
    put(f.data / "applications/com-velmora-kyn-app-dev.desktop", c.userEntry);
    // Planted anew for each case, since the case before has replaced it with the installation's
    // icon.
    put(f.data / "icons/hicolor/16x16/apps/com-velmora-kyn-app-dev.png", "stale");
    f.ran.clear();
    ASSERT_EQ(outcome(registerDesktopEntry(f.registration(), c.force)), "registered") << c.name;
    EXPECT_EQ(f.userEntry(), entryForProgram(kEntry, (f.root / "bin/kyn-gui").string()).value()) << c.name;
    EXPECT_EQ(ReadFile((f.data / "icons/hicolor/16x16/apps/com-velmora-kyn-app-dev.png").string()).value_or(""),
              "png 16x16")
        << c.name;
    // No queries in any case: differing text or force skips them.
    EXPECT_EQ(f.ran, f.registering()) << c.name;
  }
}

TEST(DesktopEntry, AToolThatFailsFailsTheRegistration) {
  for (const std::string tool : {"update-desktop-database", "xdg-mime"}) {
    // A fresh fixture for each tool keeps the data folder empty, so no queries run and the
    // xdg-mime failure comes from the call that sets the handler.
    Fixture f;
    f.failing = tool;
    auto done = registerDesktopEntry(f.registration());
    ASSERT_FALSE(done) << tool;
    // Searched for within the message, because registration wraps the tool's error in its own
    // words.
    EXPECT_NE(done.error().Message().find(tool + ": exit status 1"), std::string::npos) << done.error().Message();
  }
}

TEST(DesktopEntry, RunsAToolForItsOutputWithinItsLimit) {
  // The argument holds a backslash and an "n"; printf itself turns them into the newline, so the
  // output shows the tool really ran.
  EXPECT_EQ(outcome(runDesktopTool({"printf", "a\\nb"}, std::chrono::seconds(20))), "a\nb");
  EXPECT_EQ(outcome(runDesktopTool({"false"}, std::chrono::seconds(20))), "error: false: exit status 1");
  EXPECT_FALSE(runDesktopTool({"/nonexistent/tool"}, std::chrono::seconds(20)));
  // A tool that hangs is ended at the limit.
  EXPECT_EQ(outcome(runDesktopTool({"sleep", "600"}, std::chrono::milliseconds(50))),
            "error: sleep: did not finish in time");
}

}  // namespace
}  // namespace kyn::update
