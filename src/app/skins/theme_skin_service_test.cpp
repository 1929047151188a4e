/*
 * Tests the skin service against a temporary themes folder, with callbacks that record what the
 * service asks of the app. Harness supplies the folder, the applied id and the dialog's answer;
 * RepoHarness adds a loopback HTTP server that plays both the REST and the raw-content host. Most
 * checks compare the complete message, so a changed text fails here as a changed behaviour does.
 * The last tests fix the JSON that the page reads, including its key order.
 */
#include "app/skins/theme_skin_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/skins/github_skins.h"
#include "base/base64.h"
#include "base/mutex.h"
#include "base/wait_until.h"
#include "skins/builtin.h"
#include "skins/test_support.h"

namespace kyn::app {
namespace {

using namespace skins::testing;

// A service over a temporary themes folder, with the applied id, snapshot requests
// and dialogs recorded.
struct Harness {
  // Members are initialised in this order: root needs tmp, and svc comes last because its
  // callbacks reach the fields above through `this`.
  TempDir tmp;
  std::string root = tmp.path() + "/themes";
  // Plays the configuration key: the service reads it, and its writes land here as well as in
  // `writes`.
  std::string applied;
  std::vector<std::string> writes;
  std::atomic<int> snapshots{0};
  std::vector<DesktopOpenDialog> dialogs;
  // What the next dialog returns; the empty list stands for no choice.
  Result<std::vector<std::string>> dialogAnswer = std::vector<std::string>{};
  // Leaves out language, egress and token, which also covers the service's paths for missing
  // callbacks: dialog texts in Chinese, no proxy, no Authorization header.
  ThemeSkinServiceDeps deps() {
    ThemeSkinServiceDeps d;
    d.themesDir = [this] { return root; };
    d.readAppliedSkinID = [this] { return applied; };
    d.writeAppliedSkinID = [this](const std::string& id) {
      writes.push_back(id);
      applied = id;
      return Ok();
    };
    d.openDialog = [this](const DesktopOpenDialog& o) {
      dialogs.push_back(o);
      return dialogAnswer;
    };
    d.requestSnapshot = [this] { ++snapshots; };
    return d;
  }
  ThemeSkinService svc{deps()};

  // Installed skins as "id@version", in the order in which the service lists them.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& s : svc.ListThemeSkins().skins) out.push_back(s.id + "@" + s.version);
    return out;
  }
};

// Success has a text of its own, so an unexpected success shows up as a plain string mismatch.
std::string message(const Status& st) {
  return st ? std::string("<ok>") : st.error().Message();
}
template <class T>
std::string message(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error().Message();
}

TEST(ThemeSkinService, Base64Import) {
  Harness h;
  std::string zip = zipOf(skinFiles());
  // The line break inside the base64 and the blanks around the file name must not hinder the
  // import.
  auto first = h.svc.ImportThemeSkin(" ocean.kyn-theme ", Base64Encode(zip).insert(8, "\r\n"));
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->skins.size(), 1u);
  EXPECT_EQ(first->skins[0].id, "acme.ocean");
  EXPECT_EQ(h.snapshots, 1);

  // Installing the same id and version twice is refused, not treated as an update.
  EXPECT_EQ(message(h.svc.ImportThemeSkin("x", Base64Encode(zip))), "皮肤 acme.ocean@1.0.0 已安装，如需重装请先删除");
  EXPECT_EQ(h.snapshots, 1);  // nothing changed, nothing announced
  // "abc" is not a multiple of four, "ab=c" has padding in the middle and "a*bc" a character
  // outside the alphabet. 29360129 characters are one more than allowed; that length is no valid
  // base64 either, so the size text shows that the length is checked before decoding.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"  ", "皮肤包数据为空"},
      {"abc", "皮肤包数据不是合法 base64"},
      {"ab=c", "皮肤包数据不是合法 base64"},
      {"a*bc", "皮肤包数据不是合法 base64"},
      {std::string(29360129, 'A'), "皮肤包超过 20MB 上限"},
      {Base64Encode("not a zip"), "皮肤包不是有效的 zip 文件"},
  };
  for (const auto& [data, want] : refused) EXPECT_EQ(message(h.svc.ImportThemeSkin("x", data)), want);
}

TEST(ThemeSkinService, PathImportReportsEachFailureOnce) {
  Harness h;
  std::string a = putFiles(h.tmp, "drop/a", skinFiles(manifestJson("acme.a")));
  std::string b = putFiles(h.tmp, "drop/b", skinFiles(manifestJson("acme.b")));
  skins::FileMap broken = skinFiles(manifestJson("acme.c"));
  // The manifest still names tokens/dark.json, so the folder is found as a skin and fails only
  // when it is parsed.
  broken.erase("tokens/dark.json");
  std::string c = putFiles(h.tmp, "drop/c", broken);
  // The broken folder stands in the middle, to show that the import goes on after a failure.
  auto st = h.svc.ImportThemeSkinFromPaths({a, c, b});
  // The failure is named by the folder "c", as no manifest was accepted to give a name.
  EXPECT_EQ(message(st), "皮肤已导入 2 个，1 个失败：c：清单声明的文件不在包内：tokens/dark.json");
  EXPECT_EQ(h.snapshots, 1);
  EXPECT_EQ(h.ids(), (std::vector<std::string>{"acme.a@1.0.0", "acme.b@1.0.0"}));

  // Repeats fail under the manifest's name; all failures are joined.
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromPaths({a, b})),
            "Ocean：皮肤 acme.a@1.0.0 已安装，如需重装请先删除；Ocean：皮肤 acme.b@1.0.0 已安装，如需重装请先删除");
  // Path imports ask for a snapshot even when each candidate failed, unlike the base64 import
  // above.
  EXPECT_EQ(h.snapshots, 2);
}

// A chosen file is refused from its size before it is read (a 1 GiB file used to cost
// 1 GiB of memory), and a FIFO is answered at once.
TEST(ThemeSkinService, PathImportChecksTheSizeFirstAndReadsOnlyRegularFiles) {
  Harness h;
  std::string big = h.tmp.path() + "/big.kyn-theme";
  // The temporary stream closes at the end of the statement, so the byte is written before the
  // file is stretched.
  std::ofstream(big) << "x";
  ASSERT_EQ(::truncate(big.c_str(), int64_t{1} << 30), 0);  // sparse: 1 GiB that costs no disk
  std::string fifo = h.tmp.path() + "/pipe.kyn-theme";
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromPaths({big})), "big.kyn-theme：皮肤包超过 20MB 上限");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromPaths({fifo})), "pipe.kyn-theme：不是普通文件，无法读取");
  // At the limit a package is still read (and then judged by its content).
  std::string edge = h.tmp.path() + "/edge.kyn-theme";
  // Exactly kMaxArchiveBytes long: the size check must let it pass, and the zip error proves that
  // the content was looked at.
  std::ofstream(edge) << std::string(static_cast<size_t>(skins::kMaxArchiveBytes), 'z');
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromPaths({edge})), "edge.kyn-theme：皮肤包不是有效的 zip 文件");
}

TEST(ThemeSkinService, DiscoveryDepthArchivesAndNothingFound) {
  Harness h;
  // Only a packed skin, with no theme.json beside it.
  std::string archives = putFiles(h.tmp, "archives", {{"x.kyn-theme", zipOf(skinFiles(manifestJson("acme.zip")))}});
  // Archives are not searched for inside a given folder; the next check names the same file
  // directly and it installs.
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromPaths({archives})),
            "该文件夹中未找到皮肤（需要含 theme.json 的皮肤目录或 .kyn-theme 压缩包）");
  EXPECT_TRUE(h.svc.ImportThemeSkinFromPaths({archives + "/x.kyn-theme"}));

  // Level 3 below "deep" is the last one searched. "deep/1/2/x/4" lies on level 4 and ".hidden"
  // starts with a dot, so neither may be found.
  putFiles(h.tmp, "deep/1/2/3", skinFiles(manifestJson("acme.three")));
  putFiles(h.tmp, "deep/1/2/x/4", skinFiles(manifestJson("acme.four")));
  putFiles(h.tmp, "deep/1/.hidden", skinFiles(manifestJson("acme.hidden")));
  // The second path repeats what the first one finds and the third does not exist, so a single
  // entry remains.
  auto found = discoverThemeSkinDirs({h.tmp.path() + "/deep", h.tmp.path() + "/deep/1/2/3", h.tmp.path() + "/none"});
  EXPECT_EQ(found, std::vector<std::string>{h.tmp.path() + "/deep/1/2/3"});
  EXPECT_TRUE(h.svc.ImportThemeSkinFromPaths({h.tmp.path() + "/deep"}));
  EXPECT_EQ(h.ids(), (std::vector<std::string>{"acme.three@1.0.0", "acme.zip@1.0.0"}));
}

TEST(ThemeSkinService, RemovalKeepsTheAppliedIdConsistent) {
  Harness h;
  (void)skins::materializeBuiltinThemeSkins(h.root);
  // Installed beside the built-in skins, so that removals are tried on a store holding both kinds.
  for (const char* id : {"acme.one", "acme.two"})
    ASSERT_TRUE(h.svc.ImportThemeSkinFromPaths({putFiles(h.tmp, id, skinFiles(manifestJson(id)))}));
  h.applied = "acme.two";
  // The blanks show that the id is trimmed before it is compared with the built-in ones.
  EXPECT_EQ(message(h.svc.RemoveThemeSkin(" kyn.nord ")), "内置主题不可删除");
  ASSERT_TRUE(h.svc.RemoveThemeSkin("acme.one"));
  // Removing a skin that is not applied must leave the configuration alone.
  EXPECT_TRUE(h.writes.empty());
  ASSERT_TRUE(h.svc.RemoveThemeSkin("acme.two"));
  // One write with a blank id, made because the removed skin was the applied one.
  EXPECT_EQ(h.writes, std::vector<std::string>{""});
  EXPECT_EQ(message(h.svc.RemoveThemeSkin("acme.two")), "皮肤 acme.two 未安装");

  // A stored id is reported as stored, installed or not.
  h.applied = " acme.gone ";
  auto list = h.svc.ListThemeSkins();
  EXPECT_EQ(list.appliedSkinId, "acme.gone");
  // Both imported skins are gone, so only the built-in ones are left.
  ASSERT_EQ(list.skins.size(), 7u);
  for (const auto& s : list.skins) EXPECT_TRUE(s.builtin && s.hasDark && !s.broken) << s.id;
  // The fixed positions used here and below rest on the order of the list.
  const auto& mint = list.skins[2];
  EXPECT_EQ(mint.id, "kyn.mint");
  // The address is made from root, id, version and the manifest's preview path, joined by slashes.
  EXPECT_EQ(mint.previewUrl, skins::themeAssetURL(h.root + "/kyn.mint/2.2.0/assets/cover.png"));
  Json j = list;
  EXPECT_EQ(j["skins"][2]["wallpapers"]["chrome"]["anchor"], "left");
  EXPECT_TRUE(j["skins"][5]["wallpapers"].is_null());  // nord has none
  EXPECT_EQ(j["skins"][5]["tokens"]["dark"]["brand"], "#b0d5e0");
}

TEST(ThemeSkinService, DialogImport) {
  Harness h;
  // Mixed case on purpose: the service compares the cancel text in lower case. The cancel counts
  // as success and returns the list.
  h.dialogAnswer = Fail("Dialog Cancelled By User");
  EXPECT_TRUE(h.svc.ImportThemeSkinFromDialog("archive"));
  ASSERT_EQ(h.dialogs.size(), 1u);
  EXPECT_EQ(h.dialogs[0].title, "导入皮肤包");
  EXPECT_FALSE(h.dialogs[0].chooseDirectories);
  ASSERT_EQ(h.dialogs[0].filters.size(), 1u);
  // The patterns are set only when a package file is chosen, not for a folder.
  EXPECT_EQ(h.dialogs[0].filters[0].patterns, (std::vector<std::string>{"*.kyn-theme", "*.zip"}));

  // An error without the cancel text reaches the caller unchanged.
  h.dialogAnswer = Fail("current window is not ready");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromDialog("archive")), "current window is not ready");

  // The harness hands back a real folder, so this run goes through discovery, parsing and install.
  h.dialogAnswer = std::vector<std::string>{putFiles(h.tmp, "chosen", skinFiles())};
  auto r = h.svc.ImportThemeSkinFromDialog("folder");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(h.dialogs.back().chooseDirectories);
  EXPECT_EQ(r->skins.size(), 1u);
}

// --- Repository installs against a loopback server ------------------------------------

struct FakeHost {
  // Handlers run on the server's threads, so the test fills tree and files before it calls the
  // service.
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards the tree, the status, the files and authSeen while handlers run; the two counters are
  // atomic instead.
  Mutex mu;
  int treeStatus = 200;
  Json tree = Json{{"truncated", false}, {"tree", Json::array()}};
  std::map<std::string, std::string> files;                   // path under the repo -> bytes
  std::vector<std::pair<std::string, std::string>> authSeen;  // path -> Authorization
  // Requests being served now, and the most seen at once; the install test reads the second to
  // judge the thread limit.
  std::atomic<int> inFlight{0}, maxInFlight{0};

  FakeHost() {
    // The query string is not part of the matched path, so "?recursive=1" neither disturbs the
    // route nor appears in authSeen.
    server.Get(R"(/api/repos/([^/]+)/([^/]+)/git/trees/HEAD)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 MutexLock lk(mu);
                 authSeen.emplace_back(req.path, req.get_header_value("Authorization"));
                 res.status = treeStatus;
                 res.set_content(tree.dump(), "application/json");
               });
    server.Get(R"(/raw/([^/]+)/([^/]+)/HEAD/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      int now = ++inFlight;
      // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
      // this value is stored or another thread has stored one at least as high.
      for (int seen = maxInFlight; now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
      }
      // Holds each request for a moment so that parallel downloads overlap; with instant answers
      // the maximum could stay at 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::string path = req.matches[3];
      {
        // Taken only after the wait; a lock held during it would make the handlers run one after
        // the other.
        MutexLock lk(mu);
        authSeen.emplace_back(req.path, req.get_header_value("Authorization"));
        auto it = files.find(path);
        if (it == files.end())
          res.status = 404;
        else
          res.set_content(it->second, "application/octet-stream");
      }
      --inFlight;
    });
    // Binding before the thread starts fixes the port, which RepoHarness needs for its addresses.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeHost() {
    // stop() makes the listening call return, so the join can end; destroying a thread that is
    // still joinable would end the process.
    server.stop();
    thread.join();
  }
  // Fills the tree and the content together. A test can erase the content afterwards to get a file
  // that is listed but answers 404.
  void add(const std::string& path, const std::string& bytes) {
    files[path] = bytes;
    tree["tree"].push_back({{"path", path}, {"type", "blob"}});
  }
  void addSkin(const std::string& id, const std::string& version) {
    for (const auto& [k, v] : skinFiles(manifestJson(id, version))) add("skins/" + id + "/" + version + "/" + k, v);
  }
};

struct RepoHarness : Harness {
  FakeHost host;
  std::string token;
  RepoHarness() {
    // The base class has already built a service with the public addresses; a second one with the
    // loopback addresses replaces it below.
    ThemeSkinServiceDeps d = deps();
    d.apiBase = "http://127.0.0.1:" + std::to_string(host.port) + "/api";
    d.rawBase = "http://127.0.0.1:" + std::to_string(host.port) + "/raw";
    // Read at each tree request, so a test may set the token after the harness is built.
    d.token = [this] { return token; };
    svc = ThemeSkinService(d);
    // The user's timeouts are for a real network; here they would only measure how busy the
    // machine is (8 MB downloads under ThreadSanitizer on a loaded machine outlast them).
    svc.setRepoLimitsForTest({.listDeadline = TestLimit(std::chrono::minutes(2)),
                              .listRequestTimeout = TestLimit(std::chrono::minutes(1)),
                              .installDeadline = TestLimit(std::chrono::minutes(4)),
                              .installRequestTimeout = TestLimit(std::chrono::minutes(1))});
  }
};

// Out of all these entries only two files of one version and the manifest of another survive.
// Dropped are folders, README.md, versions like "v1.3.0" and "1.3", ids with capitals or without a
// dot, paths with "..", and anything outside skins/.
TEST(GitHubSkins, TreeIndexKeepsOnlyPackageFiles) {
  std::vector<GitHubTreeEntry> entries{
      {"skins/a.b/1.2.0/theme.json", "blob"},     {"skins/a.b/1.0.0/theme.json", "blob"},
      {"skins/a.b/1.2.0/README.md", "blob"},      {"skins/a.b/1.2.0/assets", "tree"},
      {"skins/a.b/v1.3.0/theme.json", "blob"},    {"skins/a.b/1.3/theme.json", "blob"},
      {"skins/AB.c/1.0.0/theme.json", "blob"},    {"skins/ab/1.0.0/theme.json", "blob"},
      {"skins/a.b/1.2.0/x/../../y.json", "blob"}, {"themes/a.b/1.0.0/theme.json", "blob"},
      {"skins/a.b/1.2.0/img/a.PNG", "blob"},
  };
  auto index = skinsFromGitHubTree(entries);
  ASSERT_EQ(index.size(), 1u);
  // The files keep the order of the listing, and the extension's capitals do no harm.
  EXPECT_EQ(index["a.b"]["1.2.0"], (std::vector<std::string>{"theme.json", "img/a.PNG"}));
  EXPECT_EQ(gitHubLatestVersion(index["a.b"]), "1.2.0");
  // Versions compare by number: as text "1.9.0" would come after "1.10.0".
  EXPECT_EQ(gitHubLatestVersion({{"1.9.0", {}}, {"1.10.0", {}}}), "1.10.0");
  // Blank and "#" are escaped while the slashes stay; an unescaped "#" would start a fragment and
  // cut the path.
  EXPECT_EQ(gitHubRawURL("http://h", "o/r", "skins/a b/1.0.0/x#y.json"),
            "http://h/o/r/HEAD/skins/a%20b/1.0.0/x%23y.json");
  // No slash, a blank, a leading hyphen, a second slash, and an empty repository name.
  for (const std::string bad : {"owner", "own er/x", "-a/b", "a/b/c", "a/"}) EXPECT_FALSE(validGitHubRepo(bad)) << bad;
  EXPECT_TRUE(validGitHubRepo("velmora/kyn-themes"));
}

TEST(GitHubSkins, TreeFailuresHaveTheirTexts) {
  RepoHarness h;
  const std::vector<std::pair<int, std::string>> cases{
      {404, "仓库不存在（需为公开仓库，且根下有 skins/ 目录）"},
      {403, "GitHub API 限流，请稍后再试（或设置 GITHUB_TOKEN）"},
      {500, "GitHub API 返回 500"},
  };
  // Both calls fetch the tree through the same method, so each status must give the same text in
  // both.
  for (const auto& [status, want] : cases) {
    h.host.treeStatus = status;
    EXPECT_EQ(message(h.svc.ListGitHubThemeSkins("acme/skins")), want);
    EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.ocean")), want);
  }
  h.host.treeStatus = 200;
  h.host.tree["truncated"] = true;
  EXPECT_EQ(message(h.svc.ListGitHubThemeSkins("acme/skins")),
            "仓库文件树超出 GitHub 单次返回上限，请换更小的皮肤仓库");
  // Valid JSON, but an array where an object is expected.
  h.host.tree = Json::array();
  EXPECT_TRUE(message(h.svc.ListGitHubThemeSkins("acme/skins")).starts_with("GitHub 响应解析失败："));
  // Without a "truncated" key the listing counts as complete, so the empty tree itself is what
  // gets reported.
  h.host.tree = Json{{"tree", Json::array()}};
  EXPECT_EQ(message(h.svc.ListGitHubThemeSkins("")), "仓库中没有可识别的皮肤（skins/<id>/<version>/theme.json）");
  // This and the next call are refused before a request goes out, so the blank-repository call
  // stays the last one the server saw, as the check on authSeen needs.
  EXPECT_EQ(message(h.svc.ListGitHubThemeSkins("owner")), "仓库地址不合法（形如 owner/repo）");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("a/b", "X")), "皮肤 id 不合法");
  EXPECT_EQ(h.svc.DefaultGitHubThemeSkinsRepo(), "velmora/kyn-themes");
  EXPECT_EQ(h.host.authSeen.back().first, "/api/repos/velmora/kyn-themes/git/trees/HEAD");  // blank: the default
}

TEST(GitHubSkins, ListingTakesTheNewestVersionAndToleratesOneBadSkin) {
  RepoHarness h;
  // The blanks must be gone from the header that the server records.
  h.token = " s3cret ";
  h.host.addSkin("acme.ocean", "1.9.0");
  // With 1.9.0 beside it this shows that the newest version is picked by number, not by text.
  h.host.addSkin("acme.ocean", "1.10.0");
  h.host.addSkin("acme.forest", "1.0.0");
  h.host.add("skins/acme.forest/1.0.0/README.md", "x");
  h.host.addSkin("acme.older", "1.0.0");
  h.host.add("skins/acme.older/2.0.0/tokens/light.json", tokensJson());  // newest lacks theme.json
  // An object without fields: it downloads well and fails only as a manifest.
  h.host.add("skins/acme.bad/1.0.0/theme.json", "{}");
  auto list = h.svc.ListGitHubThemeSkins("acme/skins");
  ASSERT_TRUE(list) << list.error().Message();
  // acme.forest and acme.ocean remain. acme.older is left out because its version 1.0.0 does not
  // replace the incomplete 2.0.0, and acme.bad is skipped without failing the call.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "acme.forest");
  EXPECT_EQ((*list)[1].version, "1.10.0");
  EXPECT_TRUE((*list)[1].hasDark);
  // The token goes to the REST address only.
  for (const auto& [path, auth] : h.host.authSeen)
    EXPECT_EQ(auth, path.starts_with("/api/") ? "Bearer s3cret" : "") << path;

  // When every manifest fails, the first failure is reported.
  RepoHarness bad;
  bad.host.add("skins/acme.bad/1.0.0/theme.json", "{}");
  // The only candidate fails, so the call does too: the general prefix comes first, then that
  // manifest's own error.
  EXPECT_EQ(message(bad.svc.ListGitHubThemeSkins("acme/skins")),
            "皮肤列表获取失败（网络不稳，可开启设置中的网络代理后重试）：不支持的皮肤协议版本：0（本应用支持 1、2）");
}

TEST(GitHubSkins, InstallLandsInTheStoreThroughTheNormalPath) {
  RepoHarness h;
  h.host.addSkin("acme.ocean", "1.9.0");
  h.host.addSkin("acme.ocean", "1.10.0");
  // Thirty more files than the skin itself has, enough for every download thread to be used again.
  for (int i = 0; i < 30; ++i) h.host.add("skins/acme.ocean/1.10.0/assets/" + std::to_string(i) + ".png", pngBytes());
  auto r = h.svc.ImportThemeSkinFromGitHub("acme/skins", " acme.ocean ");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->skins.size(), 1u);
  EXPECT_EQ(r->skins[0].version, "1.10.0");
  // Compares one asset byte for byte after download, packing and unpacking.
  EXPECT_EQ(ReadFile(h.root + "/acme.ocean/1.10.0/assets/7.png").value(), pngBytes());
  EXPECT_EQ(h.snapshots, 1);
  // RepoHarness sets only the time limits, so concurrency keeps its default of 8. The next check
  // rules out that the files were fetched one at a time.
  EXPECT_LE(h.host.maxInFlight.load(), 8);
  EXPECT_GT(h.host.maxInFlight.load(), 1);
  // A repeated install is refused by the store, with the same text as for a package.
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.ocean")),
            "皮肤 acme.ocean@1.10.0 已安装，如需重装请先删除");
}

TEST(GitHubSkins, InstallRefusals) {
  RepoHarness h;
  h.host.addSkin("acme.many", "1.0.0");
  // No other skin is in the tree yet, so 201 entries mean 201 files for this one, just above the
  // cap of 200.
  for (int i = 0; static_cast<int>(h.host.tree["tree"].size()) < 201; ++i)
    h.host.add("skins/acme.many/1.0.0/a/" + std::to_string(i) + ".json", "{}");
  h.host.addSkin("acme.big", "1.0.0");
  // One byte above the limit for a single file; the twin in acme.edge has exactly the limit and
  // must install.
  h.host.add("skins/acme.big/1.0.0/assets/big.png", std::string(static_cast<size_t>(skins::kMaxFileBytes) + 1, 'x'));
  h.host.addSkin("acme.edge", "1.0.0");
  h.host.add("skins/acme.edge/1.0.0/assets/edge.png", std::string(static_cast<size_t>(skins::kMaxFileBytes), 'x'));
  h.host.add("skins/acme.nomanifest/2.0.0/tokens/light.json", "{}");
  h.host.addSkin("acme.gone", "1.0.0");
  // Still listed in the tree, so the install asks for the file and gets a 404.
  h.host.files.erase("skins/acme.gone/1.0.0/tokens/dark.json");

  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.many")), "皮肤文件数超上限");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.big")),
            "下载 assets/big.png 失败（网络不稳，可开启设置中的网络代理后重试）：皮肤单文件超过 8MB 上限");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.nomanifest")),
            "皮肤 acme.nomanifest@2.0.0 缺少 theme.json");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.absent")),
            "皮肤 acme.absent 在仓库中不存在（或没有合法版本目录）");
  EXPECT_EQ(message(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.gone")),
            "下载 tokens/dark.json 失败（网络不稳，可开启设置中的网络代理后重试）：下载皮肤文件返回 404");
  // None of the refusals may leave a partly installed skin behind.
  EXPECT_TRUE(h.svc.ListThemeSkins().skins.empty());
  EXPECT_TRUE(h.svc.ImportThemeSkinFromGitHub("acme/skins", "acme.edge"));
}

TEST(GitHubSkins, AnUnreachableHostIsATransportFailure) {
  Harness h;
  ThemeSkinServiceDeps d = h.deps();
  // Nothing is expected to listen on port 1, so the connection fails before there is an HTTP
  // status.
  d.apiBase = "http://127.0.0.1:1";
  ThemeSkinService svc(d);
  // Only the start is compared, because the rest of the text comes from the transport.
  EXPECT_TRUE(message(svc.ListGitHubThemeSkins("a/b")).starts_with("访问 GitHub 失败（检查网络/代理）：http: "));
}

}  // namespace
}  // namespace kyn::app

namespace kyn::app {
namespace {

// Compared as text and not as parsed JSON, so renamed or reordered keys fail as well.
TEST(GitHubThemeSkinSummaryJson, KeepsItsJson) {
  struct Case {
    const char* name;
    GitHubThemeSkinSummary skin;
    const char* json;
  };
  const std::vector<Case> cases{
      {"an empty skin", {}, R"({"id":"","name":"","version":"","description":"","hasDark":false})"},
      {"a skin", {"i", "n", "v", "d", true}, R"({"id":"i","name":"n","version":"v","description":"d","hasDark":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.skin)), c.json);
  }
}

TEST(ThemeSkinService, TheListAndTheAppliedSkinAreWrittenAsThePageReadsThem) {
  // Only the id is set, which shows how each default is written: false, an empty string or null.
  ThemeSkinSummaryState bare{.id = "a"};
  // Keys of the wallpapers and light tokens are given out of order ("z" before "c", "y" before
  // "x") and come out sorted.
  ThemeSkinSummaryState full{.id = "b",
                             .name = "B",
                             .version = "1.0.0",
                             .author = "me",
                             .description = "d",
                             .hasDark = true,
                             .broken = true,
                             .builtin = true,
                             .previewUrl = "/p",
                             .wallpapers = skins::WallpapersState{{"z", {.light = "/l", .scrim = "0.2"}}, {"c", {}}},
                             .tokens = {.light = skins::TokenMap{{"y", "1"}, {"x", "2"}}, .dark = skins::TokenMap{}}};
  // Unset optionals are written as null and not left out.
  const std::string bareJson =
      R"({"id":"a","name":"","version":"","author":"","description":"","hasDark":false,"broken":false,)"
      R"("builtin":false,"previewUrl":"","wallpapers":null,"tokens":{"light":null,"dark":null}})";
  // The dark map is present but empty and stays {}, where the bare skin's unset one is null.
  const std::string fullJson =
      R"({"id":"b","name":"B","version":"1.0.0","author":"me","description":"d","hasDark":true,"broken":true,)"
      R"("builtin":true,"previewUrl":"/p","wallpapers":{"c":{"light":"","dark":"","anchor":"","fit":"","effect":"",)"
      R"("scrim":""},"z":{"light":"/l","dark":"","anchor":"","fit":"","effect":"","scrim":"0.2"}},)"
      R"("tokens":{"light":{"x":"2","y":"1"},"dark":{}}})";
  // Calls the conversion for the store's record directly; the result has the fields of
  // ThemeSkinAppliedState.
  auto applied = [](const skins::AppliedSkin& a) {
    Json j;
    to_json(j, a);
    return j;
  };
  struct Case {
    const char* name;
    Json written;
    std::string json;
  };
  // In the applied skin without tokens the light map is empty and not unset, yet it must be
  // written as null.
  for (const auto& c : std::vector<Case>{
           {"no skins", ThemeSkinListResult{}, R"({"skins":[],"appliedSkinId":""})"},
           {"a bare skin and a full one", ThemeSkinListResult{{bare, full}, "b"},
            R"({"skins":[)" + bareJson + "," + fullJson + R"(],"appliedSkinId":"b"})"},
           {"an applied skin without tokens", applied({.id = "a"}),
            R"({"id":"a","tokens":{"light":null,"dark":null},"wallpapers":null})"},
           {"an applied skin with them",
            applied({.id = "b",
            .tokensLight = {{"x", "2"}},
            .tokensDark = skins::TokenMap{{"x", "3"}},
            .wallpapers = skins::WallpapersState{{"c", {.light = "/l"}}}}),
            R"({"id":"b","tokens":{"light":{"x":"2"},"dark":{"x":"3"}},)"
            R"("wallpapers":{"c":{"light":"/l","dark":"","anchor":"","fit":"","effect":"","scrim":""}}})"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(c.written), c.json);
  }
}

}  // namespace
}  // namespace kyn::app
