/*
 * Runs the directory listing against real folders under a temporary root. Most tests go through
 * the service, which turns a request into an absolute path, checks it against the roots and reads
 * the folder; the limit test calls the reader directly to choose its own limit. Order, skipped
 * folders, truncation, refusals, missing folders and time stamps are checked on the records, and
 * some on their JSON form as well.
 */
#include "app/workspace/workspace_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/core/test_support.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh workspace folder `ws` below `root_`, which leaves room beside it for
// folders that lie outside the workspace.
class WorkspaceFilesTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    ws = (root_ / "ws").string();
    fs::create_directories(ws);
  }
  // Creates missing parent folders first. The temporary stream closes at the end of its statement,
  // so the body is written out before a listing looks at the file.
  void file(const std::string& rel, const std::string& body = "x") {
    fs::create_directories(fs::path(ws + "/" + rel).parent_path());
    std::ofstream(ws + "/" + rel) << body;
  }
  // The translator returns the key itself, which lets tests compare error messages with keys.
  // `active` is copied into its callback, but `roots` reads `ws` through the fixture, so the
  // service must not outlive the test.
  WorkspaceFilesService service(std::string active) {
    return WorkspaceFilesService({.activeWorkspace = [active] { return active; },
                                  .roots = [this] { return std::vector<std::string>{ws}; },
                                  .translate = [](std::string_view k) { return std::string(k); }});
  }
  // Folders get a trailing slash, so one comparison covers both the order and the kind of each
  // entry.
  std::vector<std::string> names(const DirectoryListing& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.name + (e.isDir ? "/" : ""));
    return out;
  }
  std::string ws;
};

TEST_F(WorkspaceFilesTest, ListsFoldersFirstThenNamesIgnoringCaseAndHidesToolFolders) {
  fs::create_directories(ws + "/src");
  fs::create_directories(ws + "/node_modules/x");
  fs::create_directories(ws + "/Build");
  fs::create_directories(ws + "/.github");
  fs::create_directories(ws + "/.git");
  // The file "build" must appear whatever its name, because the reader applies its skip rule to
  // folders only.
  for (const char* f : {"README.md", "a.txt", "B.txt", "build", ".env", "Ärger.txt", "zeta.txt"}) file(f);
  auto l = service(ws).ListWorkspaceDirectory("");
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_EQ(l->path, ws);
  EXPECT_FALSE(l->unavailable);
  // Folders, then files, each by lower-cased name; "Ärger" lower-cases past ASCII letters.
  EXPECT_EQ(names(*l), (std::vector<std::string>{".github/", "Build/", "src/", ".env", "a.txt", "B.txt", "build",
                                                 "README.md", "zeta.txt", "Ärger.txt"}));
}

TEST_F(WorkspaceFilesTest, SortKeepsExactByteOrderForNamesEqualIgnoringCase) {
  fs::create_directories(ws + "/a");
  // "B" and "b" both lower-case to "b", so bytes decide: 0x42 sorts before 0x62. The folder "a"
  // stays ahead of the file "A" because kind is compared before names. The test needs a file
  // system that tells letter case apart.
  for (const char* f : {"b", "B", "A"}) file(f);
  auto l = service(ws).ListWorkspaceDirectory("");
  ASSERT_TRUE(l);
  EXPECT_EQ(names(*l), (std::vector<std::string>{"a/", "A", "B", "b"}));
}

// A folder of more entries than a listing carries gives the first ones in listing order,
// inspected, and says it was cut; one of exactly the limit is whole.
TEST_F(WorkspaceFilesTest, AHugeFolderIsListedUpToTheLimitAndSaysSo) {
  // By name "zdir" would come last; as a folder it must survive even a small limit.
  fs::create_directories(ws + "/zdir");
  // Skipped before it is counted. With limit 6, "zdir" and the five files fill the listing
  // exactly, so a counted node_modules would wrongly set `truncated`.
  fs::create_directories(ws + "/node_modules");
  for (const char* f : {"e", "D", "c", "b", "A"}) file(f);
  struct Case {
    size_t limit;
    std::vector<std::string> want;
    bool truncated;
  };
  // Limit 0 keeps nothing, yet the first entry met already marks the listing as cut. The reader
  // must then not look at the top of its heap, which is empty.
  const Case cases[] = {
      {3, {"zdir/", "A", "b"}, true},
      {6, {"zdir/", "A", "b", "c", "D", "e"}, false},
      {0, {}, true},
  };
  for (const auto& c : cases) {
    auto r = readDirectoryListing(ws, c.limit);
    ASSERT_TRUE(r);
    std::vector<std::string> got;
    for (const auto& e : r->entries) {
      got.push_back(e.name + (e.isDir ? "/" : ""));
      EXPECT_FALSE(e.modTime.empty()) << e.name;
    }
    EXPECT_EQ(got, c.want) << c.limit;
    EXPECT_EQ(r->truncated, c.truncated) << c.limit;
  }
  DirectoryListing cut{.path = ws, .truncated = true};
  EXPECT_EQ(Json(cut)["truncated"], true);
  EXPECT_FALSE(Json(DirectoryListing{.path = ws}).contains("truncated"));
}

TEST_F(WorkspaceFilesTest, EmptyPathAndDotListTheActiveWorkspace) {
  file("one.txt");
  for (std::string p : {"", " . ", "."}) {
    auto l = service(ws).ListWorkspaceDirectory(p);
    ASSERT_TRUE(l) << "[" << p << "] " << l.error().Message();
    EXPECT_EQ(l->path, ws);
    EXPECT_EQ(names(*l), std::vector<std::string>{"one.txt"});
  }
  // Not literally ".", so it takes the path through the roots instead of the active workspace.
  // Cleaning works on the text alone and drops "missing/..", so that folder need not exist.
  auto sub = service(ws).ListWorkspaceDirectory("missing/..");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->path, ws);
}

TEST_F(WorkspaceFilesTest, EmptyFolderGivesAnEmptyListNotNull) {
  fs::create_directories(ws + "/empty");
  auto l = service(ws).ListWorkspaceDirectory("empty");
  ASSERT_TRUE(l);
  EXPECT_EQ(Json(*l)["entries"], Json::array());
  EXPECT_FALSE(Json(*l).contains("unavailable"));
}

TEST_F(WorkspaceFilesTest, DeletedRootIsUnavailableWhileDeletedSubFolderFails) {
  // A missing path is compared as written, so the deleted root still counts as inside itself.
  // Opening it then fails with "fs.not_found", which the service turns into an unavailable listing
  // because the path is a root.
  fs::remove_all(ws);
  auto root = service(ws).ListWorkspaceDirectory("");
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_TRUE(root->unavailable);
  EXPECT_EQ(Json(*root)["entries"], Json::array());
  // With the root back, only the sub-folder is missing. It is not a root, so the error from
  // opening it is passed on.
  fs::create_directories(ws);
  auto sub = service(ws).ListWorkspaceDirectory("gone");
  ASSERT_FALSE(sub);
  EXPECT_NE(sub.error().Message().find("No such file"), std::string::npos) << sub.error().Message();
}

TEST_F(WorkspaceFilesTest, RefusesPathsOutsideTheRootsAlsoThroughLinks) {
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside" / "secret.txt") << "s";
  fs::create_directory_symlink(root_ / "outside", ws + "/link");
  auto svc = service(ws);
  // The first three leave the workspace by their text or as an absolute path. "link" looks inside
  // until its target is resolved, and "link/../link" cleans to "link" and meets the same check.
  const std::vector<std::string> refused = {"..", "../outside", (root_ / "outside").string(), "link", "link/../link"};
  for (const auto& p : refused) {
    auto l = svc.ListWorkspaceDirectory(p);
    EXPECT_FALSE(l) << p;
    if (!l) {
      EXPECT_EQ(l.error().Message(), "error.attachment.preview_text_workspace_only") << p;
    }
  }
  // Listed itself, the link is a file: the tree never walks into it.
  auto l = svc.ListWorkspaceDirectory("");
  ASSERT_TRUE(l);
  EXPECT_EQ(names(*l), std::vector<std::string>{"link"});
}

TEST_F(WorkspaceFilesTest, NoRootsIsAnError) {
  // An empty active workspace leaves the path at ".", so the refusal comes from the empty root
  // list and not from an empty path.
  WorkspaceFilesService svc({.activeWorkspace = [] { return std::string(); },
                             .roots = [] { return std::vector<std::string>{}; },
                             .translate = [](std::string_view k) { return std::string(k); }});
  auto l = svc.ListWorkspaceDirectory("");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Message(), "error.attachment.preview_workspace_required");
}

TEST_F(WorkspaceFilesTest, EntriesCarrySizeAndLocalModificationTime) {
  file("five.txt", "12345");
  auto l = service(ws).ListWorkspaceDirectory("");
  ASSERT_TRUE(l);
  ASSERT_EQ(l->entries.size(), 1u);
  EXPECT_EQ(l->entries[0].size, 5);
  EXPECT_TRUE(ParseRFC3339(l->entries[0].modTime).has_value()) << l->entries[0].modTime;
  // No dot means no fraction: times are given in whole seconds.
  EXPECT_EQ(l->entries[0].modTime.find('.'), std::string::npos);
}

TEST_F(WorkspaceFilesTest, ModificationTimeCarriesTheLocalZoneOffset) {
  file("a.txt");
  file("b.txt");
  // utimensat takes the access time first and the modification time second; the listing reads only
  // the second.
  struct timespec times[2] = {{.tv_sec = 1700000000, .tv_nsec = 0}, {.tv_sec = 1700000000, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (ws + "/a.txt").c_str(), times, 0), 0);
  times[0].tv_sec = times[1].tv_sec = 1690000000;  // summer
  ASSERT_EQ(utimensat(AT_FDCWD, (ws + "/b.txt").c_str(), times, 0), 0);
  // The two files lie on either side of a clock change, so New York needs -05:00 for one and
  // -04:00 for the other: 22:13:20 becomes 17:13:20, and 04:26:40 becomes 00:26:40. Both are in
  // one listing, so the offset cached for the first hour must be looked up again for the second.
  const std::vector<std::tuple<std::string, std::string, std::string>> zones = {
      {"UTC", "2023-11-14T22:13:20Z", "2023-07-22T04:26:40Z"},
      {"Asia/Shanghai", "2023-11-15T06:13:20+08:00", "2023-07-22T12:26:40+08:00"},
      {"America/New_York", "2023-11-14T17:13:20-05:00", "2023-07-22T00:26:40-04:00"},
  };
  for (const auto& [zone, a, b] : zones) {
    setEnv("TZ", zone);
    // localtime_r is not required to read TZ by itself, so the new zone has to be loaded
    // explicitly.
    tzset();
    auto l = service(ws).ListWorkspaceDirectory("");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->entries[0].modTime, a) << zone;
    EXPECT_EQ(l->entries[1].modTime, b) << zone;
  }
  // The zone belongs to the whole process, so later tests would otherwise run in the last zone of
  // the table.
  unsetEnv("TZ");
  tzset();
}

}  // namespace
}  // namespace kyn::app
