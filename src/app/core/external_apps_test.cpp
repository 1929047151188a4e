#include "app/core/external_apps.h"
#include "base/wait_until.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/desktop_opener.h"
#include "app/core/test_support.h"

namespace kyn::app {
namespace {

class ExternalAppsTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    bin_ = path("bin");
    std::filesystem::create_directories(bin_);
    setEnv("PATH", bin_);
  }

  // A program on PATH that records its working folder and argv, one per line.
  void fakeProgram(const std::string& name) {
    std::string log = path("calls/" + name);
    std::string script = "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + log +
                         ".tmp' && /bin/mv '" + log + ".tmp' '" + log + "'\n";
    std::filesystem::create_directories(path("calls"));
    writeFile(bin_ + "/" + name, script);
    ::chmod((bin_ + "/" + name).c_str(), 0755);
  }

  // The recorded lines (cwd first), waiting for the detached program to finish.
  std::vector<std::string> calledWith(const std::string& name) {
    std::string log = path("calls/" + name);
    // The fake writes it whole (temp file, then rename).
    WaitUntil([&] { return std::filesystem::exists(log); });
    std::vector<std::string> lines;
    std::istringstream in(readFile(log));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::filesystem::remove(log);
    return lines;
  }

  std::string bin_;
};

TEST_F(ExternalAppsTest, CatalogueReflectsProgramsOnPath) {
  fakeProgram("cursor");
  auto cat = externalAppCatalog();
  std::vector<std::string> ids;
  for (const auto& a : cat) ids.push_back(a.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"files", "terminal", "cursor", "trae", "vscode", "warp", "iterm"}));
  EXPECT_TRUE(cat[0].Installed);
  EXPECT_FALSE(cat[1].Installed);  // no x-terminal-emulator on this PATH
  EXPECT_TRUE(cat[2].Installed);
  EXPECT_FALSE(cat[3].Installed);
  EXPECT_FALSE(cat[5].Installed);
  EXPECT_FALSE(cat[6].Installed);
  for (const auto& a : cat) EXPECT_EQ(a.Editor, a.ID == "cursor" || a.ID == "trae" || a.ID == "vscode") << a.ID;
  Json j = cat[2];
  EXPECT_EQ(j.dump(), R"({"id":"cursor","name":"Cursor","installed":true,"editor":true})");
  EXPECT_FALSE(Json(cat[5]).contains("editor"));
}

TEST_F(ExternalAppsTest, EditorGetsFileAndLineAsSeparateArguments) {
  fakeProgram("code");
  std::string file = work() + "/my file; rm -rf $HOME.txt";
  writeFile(file, "x");
  ASSERT_TRUE(OpenFileInExternalApp(" vscode ", file, 42));
  auto args = calledWith("code");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "-g");
  EXPECT_EQ(args[2], file + ":42");
  EXPECT_TRUE(std::filesystem::exists(home()));

  ASSERT_TRUE(OpenFileInExternalApp("vscode", "my file; rm -rf $HOME.txt", 0));  // relative to cwd
  args = calledWith("code");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[2], file);
}

TEST_F(ExternalAppsTest, FoldersAndNonEditors) {
  fakeProgram("xdg-open");
  fakeProgram("warp-terminal");
  fakeProgram("x-terminal-emulator");
  std::string dir = work() + "/proj";
  writeFile(dir + "/a.txt", "x");

  ASSERT_TRUE(OpenFileInExternalApp("warp", dir + "/a.txt", 3));
  EXPECT_EQ(calledWith("warp-terminal"), std::vector<std::string>{dir});

  ASSERT_TRUE(OpenInExternalApp("terminal", dir + "/a.txt"));
  EXPECT_EQ(calledWith("x-terminal-emulator"), std::vector<std::string>{dir});

  ASSERT_TRUE(OpenFileInExternalApp("files", dir, 0));  // a folder goes to the file manager
  EXPECT_EQ(calledWith("xdg-open"), (std::vector<std::string>{work(), dir}));

  ASSERT_TRUE(RevealPath(dir + "/a.txt"));
  EXPECT_EQ(calledWith("xdg-open"), (std::vector<std::string>{work(), dir}));
}

TEST_F(ExternalAppsTest, Errors) {
  std::string file = work() + "/a.txt";
  writeFile(file, "x");
  struct Case {
    std::function<Status()> call;
    std::string message;
  };
  std::vector<Case> cases = {
      {[&] { return OpenInExternalApp(" ", file); }, "app and path are required"},
      {[&] { return OpenFileInExternalApp("vscode", "  ", 1); }, "app and path are required"},
      {[&] { return OpenFileInExternalApp("files", file, 1); }, "unknown external app: files"},
      {[&] { return OpenInExternalApp("emacs", file); }, "unknown external app: emacs"},
      {[&] { return OpenInExternalApp("iterm", file); }, "external app unavailable"},
      {[&] { return OpenFileInExternalApp("cursor", file, 1); }, "external app unavailable"},
      {[&] { return RevealPath(""); }, "路径不能为空"},
      {[&] { return OpenDirectory(" "); }, "目录路径不能为空"},
  };
  for (const auto& c : cases) {
    auto st = c.call();
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().Message(), c.message);
  }
  auto missing = RevealPath(work() + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("nope"), std::string::npos);
}

TEST_F(ExternalAppsTest, WithoutTheDesktopsOpenerEveryOpenSaysSoRatherThanBlamingTheFile) {
  std::string file = work() + "/clip.mp4";
  writeFile(file, "x");
  const std::function<Status()> opens[] = {
      [&] { return OpenFileWithDefaultApp(file); },
      [&] { return RevealPath(file); },
      [&] { return OpenExternalURL("https://example.com"); },
  };
  for (const auto& open : opens) {
    auto st = open();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Code(), kOpenerMissingCode);
    EXPECT_EQ(st.error().Message(), "未找到桌面的打开程序 xdg-open，请安装 xdg-utils 后重试");
  }
  fakeProgram("xdg-open");
  ASSERT_TRUE(OpenFileWithDefaultApp(file));
  EXPECT_EQ(calledWith("xdg-open"), (std::vector<std::string>{work(), file}));
}

TEST_F(ExternalAppsTest, OpenDirectoryCreatesTheFolder) {
  fakeProgram("xdg-open");
  std::string dir = work() + "/logs/deep";
  ASSERT_TRUE(OpenDirectory(dir));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(calledWith("xdg-open").back(), dir);
}

TEST_F(ExternalAppsTest, ExternalURLsOnlyOverHttps) {
  fakeProgram("xdg-open");
  ASSERT_TRUE(OpenExternalURL("https://example.com/a?b=1&c=$(id)"));
  EXPECT_EQ(calledWith("xdg-open"), (std::vector<std::string>{work(), "https://example.com/a?b=1&c=$(id)"}));
  EXPECT_EQ(OpenExternalURL("").error().Message(), "url is required");
  EXPECT_EQ(OpenExternalURL("HTTPS://example.com").error().Message(), "仅支持 https 链接: HTTPS://example.com");
  EXPECT_EQ(OpenExternalURL("file:///etc/passwd").error().Message(), "仅支持 https 链接: file:///etc/passwd");
}

}  // namespace
}  // namespace kyn::app
