/*
 * Backs the skin list, the imports and the removal. A base64 text and a repository install both
 * end as package bytes in installThemeSkinFromBytes, while dropped paths and dialog choices go
 * through ImportThemeSkinFromPaths, which installs folders and archives one by one. Repository
 * work reads the file tree once, picks the newest version of a skin, then downloads its files on a
 * few threads under one deadline for the whole call. The themes folder and the applied id are
 * asked for through the callbacks in deps_ when a call needs them, so nothing about installed
 * skins is cached here.
 */
#include "app/skins/theme_skin_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/skins/github_skins.h"
#include "base/base64.h"
#include "base/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "skins/builtin.h"
#include "skins/package.h"
#include "skins/zip_writer.h"

namespace kyn::app {

namespace {

// A base64 text of this length decodes to more than the 20 MiB a package may hold.
constexpr size_t kMaxBase64Chars = 29360128;
// Folder levels searched below a given path; the path itself is level 0.
constexpr int kDiscoveryDepth = 3;

// Trailing slashes are dropped first, so "/tmp/ocean/" gives "ocean" and not an empty name; "/"
// alone gives an empty one.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Depth-first search that stops at a folder holding theme.json, so a skin's own subfolders are not
// searched. The manifest is looked for before the budget is checked: from "deep" with 3,
// "deep/1/2/3" is reached with 0 and still counts, while nothing below it is opened.
void discoverIn(const std::string& dir, int budget, std::vector<std::string>& out) {
  struct stat sb {};
  // With lstat the entry itself is enough, whatever it is; reading and judging the manifest is
  // left to the parser.
  if (lstat((dir + "/theme.json").c_str(), &sb) == 0) {
    out.push_back(dir);
    return;
  }
  if (budget <= 0) return;
  std::error_code ec;
  std::vector<std::string> subdirs;
  // The error_code forms keep an unreadable folder from throwing: it adds nothing, and the search
  // goes on with its siblings.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    // Links are not followed, as the folder reader skips them too.
    if (name.front() == '.' || !it->is_directory(typeEc) || it->is_symlink(typeEc)) continue;
    subdirs.push_back(name);
  }
  // Directory order is unspecified, so the names are sorted to give the same order of installs and
  // failure texts on each run.
  std::sort(subdirs.begin(), subdirs.end());
  for (const auto& name : subdirs) discoverIn(dir + "/" + name, budget - 1, out);
}

// Response cap for the tree request, 16 MiB.
constexpr size_t kTreeLimit = 16777216;
// Counts theme.json too: 200 files pass, 201 are refused before a download starts.
constexpr size_t kMaxRepoFiles = 200;

// Put before the first error when no manifest of the listing could be used.
const char* const kListFailed = "皮肤列表获取失败（网络不稳，可开启设置中的网络代理后重试）：";

// Runs fn(0..count-1) on at most `width` threads and returns when all are done.
template <class F>
void runBounded(size_t count, size_t width, F&& fn) {
  // Declared before the workers, so it outlives them: each jthread joins in its destructor, which
  // is also what makes the function wait. An exception leaving fn would end the process, so fn has
  // to report failures through its results.
  std::atomic<size_t> next{0};
  std::vector<std::jthread> workers;
  for (size_t w = 0; w < std::min(width, count); ++w)
    workers.emplace_back([&] {
      // next++ hands each index to one worker only, so fn may write to slot i without a lock. A
      // quick worker simply takes more indexes.
      for (size_t i = next++; i < count; i = next++) fn(i);
    });
}

// The HTTP side of one repository call. It holds deps by reference and is shared by the download
// threads, so its methods are const and it must not outlive the service call.
struct Fetcher {
  const ThemeSkinServiceDeps& deps;
  Context ctx;
  std::chrono::milliseconds perRequest;
  std::string proxy;

  // Each request gets the smaller of its own timeout and what is left of the call's deadline: with
  // 10 s per request and 4 s left, it gets 4 s.
  Result<HttpResponse> get(const std::string& url, size_t limit,
                           std::vector<std::pair<std::string, std::string>> headers = {}) const {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    auto timeout = perRequest;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // The cast cuts to whole milliseconds, so less than 1 ms left counts as expired instead of
      // becoming a timeout of zero.
      if (left.count() <= 0) return Fail(DeadlineExceeded);
      timeout = std::min(timeout, left);
    }
    HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.headers = std::move(headers);
    req.timeout = timeout;
    req.maxResponseBytes = limit;
    req.proxy = proxy;
    return deps.http(req);
  }

  // Fetches the recursive listing of the repository's HEAD. Each kind of failure gets its own
  // text, which both the listing and the install pass on unchanged.
  Result<std::vector<GitHubTreeEntry>> tree(const std::string& repo) const {
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/vnd.github+json"}};
    // The header is added here and not in get(), so raw() downloads go out without the token. A
    // blank token sends no header.
    if (deps.token)
      if (std::string token = Trim(deps.token()); !token.empty())
        headers.emplace_back("Authorization", "Bearer " + token);
    auto resp = get(deps.apiBase + "/repos/" + repo + "/git/trees/HEAD?recursive=1", kTreeLimit, std::move(headers));
    if (!resp) return Fail(skins::wrapText("访问 GitHub 失败（检查网络/代理）：", resp.error()));
    if (resp->status == 404) return Fail("仓库不存在（需为公开仓库，且根下有 skins/ 目录）");
    if (resp->status == 403) return Fail("GitHub API 限流，请稍后再试（或设置 GITHUB_TOKEN）");
    if (resp->status != 200) return Fail("GitHub API 返回 " + std::to_string(resp->status));
    auto doc = ParseJson(resp->body);
    std::vector<GitHubTreeEntry> out;
    bool truncated = false;
    // Used when the body is valid JSON but not an object, such as an array; the other failures
    // replace it with the parser's own message.
    Error bad("the answer is not a tree");
    bool ok = doc && doc->is_object();
    if (ok) {
      try {
        // A missing or null "truncated" reads as false, and a missing or null "tree" as an empty
        // list. Wrong types throw inside the try and become a parse failure.
        if (auto t = doc->find("truncated"); t != doc->end() && !t->is_null()) truncated = t->get<bool>();
        if (auto t = doc->find("tree"); t != doc->end() && !t->is_null())
          for (const auto& e : *t) out.push_back({e.value("path", std::string()), e.value("type", std::string())});
      } catch (const std::exception& e) {
        ok = false;
        bad = Error(e.what());
      }
    } else if (!doc) {
      bad = doc.error();
    }
    if (!ok) return Fail(skins::wrapText("GitHub 响应解析失败：", bad));
    // A cut listing could show a skin without some of its files, so it is refused as a whole.
    if (truncated) return Fail("仓库文件树超出 GitHub 单次返回上限，请换更小的皮肤仓库");
    return out;
  }

  Result<std::string> raw(const std::string& url) const {
    // One byte above the limit is let through, so that a file just over it reaches the size check
    // below and gets the text about the 8 MB cap.
    auto resp = get(url, static_cast<size_t>(skins::kMaxFileBytes) + 1);
    if (!resp) return Fail(skins::wrapText("下载皮肤文件失败：", resp.error()));
    if (resp->status != 200) return Fail("下载皮肤文件返回 " + std::to_string(resp->status));
    if (resp->body.size() > static_cast<size_t>(skins::kMaxFileBytes)) return Fail("皮肤单文件超过 8MB 上限");
    // The move is spelled out because a member of a local is not moved implicitly on return.
    return std::move(resp->body);
  }
};

// Paths are relative to the version's folder, so a theme.json in a subfolder does not count.
bool hasManifest(const std::vector<std::string>& files) {
  return std::find(files.begin(), files.end(), "theme.json") != files.end();
}

}  // namespace

// Goes through ThemeSkinAppliedState to get its field names. An empty light map turns into null,
// while the dark side is passed on as it is.
void to_json(Json& j, const skins::AppliedSkin& s) {
  j = ThemeSkinAppliedState{
      .id = s.id,
      .tokens = {.light = s.tokensLight.empty() ? std::nullopt : std::optional(s.tokensLight), .dark = s.tokensDark},
      .wallpapers = s.wallpapers};
}

// Unlike the search below it, this follows links: a given path may itself be a link to a folder.
// Missing paths are skipped silently, and files are taken whatever their extension.
std::vector<std::string> discoverThemeSkinDirs(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const auto& p : paths) {
    struct stat sb {};
    if (stat(p.c_str(), &sb) != 0) continue;
    if (S_ISDIR(sb.st_mode))
      discoverIn(p, kDiscoveryDepth, found);
    else
      found.push_back(p);
  }
  // A skin reached through two of the given paths is kept once, at its first place, or its second
  // install would be reported as a failure.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& c : found)
    if (seen.insert(c).second) out.push_back(std::move(c));
  return out;
}

ThemeSkinService::ThemeSkinService(ThemeSkinServiceDeps deps) : deps_(std::move(deps)) {}

std::string ThemeSkinService::themesDir() const {
  return deps_.themesDir ? deps_.themesDir() : std::string();
}

void ThemeSkinService::requestSnapshot() const {
  if (deps_.requestSnapshot) deps_.requestSnapshot();
}

ThemeSkinListResult ThemeSkinService::ListThemeSkins() {
  // Read once, so the preview addresses below use the same folder as the scan even if the setting
  // changes meanwhile.
  std::string root = themesDir();
  auto builtins = skins::builtinThemeSkinIDs();
  ThemeSkinListResult out;
  for (auto& rec : skins::listThemeSkins(root)) {
    ThemeSkinSummaryState s;
    // m points into rec; the moves further down take other fields of rec, so the manifest stays
    // whole.
    const auto& m = rec.manifest;
    s.id = m.id;
    s.name = m.name;
    s.version = m.version;
    s.author = m.author;
    s.description = m.description;
    s.hasDark = !m.appearance.dark.empty();
    s.broken = rec.broken;
    s.builtin = std::find(builtins.begin(), builtins.end(), m.id) != builtins.end();
    if (!rec.broken && !m.preview.empty())
      s.previewUrl = skins::themeAssetURL(root + "/" + m.id + "/" + m.version + "/" + m.preview);
    s.wallpapers = std::move(rec.wallpapers);
    // An empty light map leaves the optional unset, and the page gets null.
    if (!rec.tokensLight.empty()) s.tokens.light = std::move(rec.tokensLight);
    s.tokens.dark = std::move(rec.tokensDark);
    out.skins.push_back(std::move(s));
  }
  out.appliedSkinId = deps_.readAppliedSkinID ? Trim(deps_.readAppliedSkinID()) : std::string();
  return out;
}

// Shared end of the base64 and repository imports. A failed parse or install returns early, so the
// snapshot is asked for only when the store has changed.
Status ThemeSkinService::installThemeSkinFromBytes(const std::string& label, const std::string& data) {
  auto parsed = KYN_TRY(skins::parseThemeSkinPackage(data));
  KYN_TRY(skins::installThemeSkin(themesDir(), parsed));
  log::Info("bridge.theme_skin.installed",
            {{"id", parsed.manifest.id}, {"version", parsed.manifest.version}, {"file", label}});
  requestSnapshot();
  return Ok();
}

Result<ThemeSkinListResult> ThemeSkinService::ImportThemeSkin(const std::string& fileName, const std::string& data) {
  std::string text = Trim(data);
  if (text.empty()) return Fail("皮肤包数据为空");
  // Checked before decoding. Four characters give three bytes, so 29360128 characters stand for up
  // to 22020096 bytes (21 MiB); line breaks inside the text count too.
  if (text.size() > kMaxBase64Chars) return Fail("皮肤包超过 20MB 上限");
  auto bytes = Base64Decode(text);
  if (!bytes) return Fail("皮肤包数据不是合法 base64");
  KYN_TRY(installThemeSkinFromBytes(Trim(fileName), *bytes));
  return ListThemeSkins();
}

Result<ThemeSkinListResult> ThemeSkinService::ImportThemeSkinFromDialog(const std::string& kind) {
  if (!deps_.openDialog) return Fail("current window is not ready");
  DesktopOpenDialog d;
  const std::string lang = deps_.language ? deps_.language() : std::string();
  d.title = i18n::T("dialog.skin_import.title", lang);
  d.message = i18n::T("dialog.skin_import.message", lang);
  d.chooseDirectories = kind == "folder";
  if (!d.chooseDirectories) d.filters = {{i18n::T("dialog.skin_import.filter", lang), {"*.kyn-theme", "*.zip"}}};
  auto chosen = deps_.openDialog(d);
  if (!chosen) {
    // A cancel is recognised only by its text, in any letter case, and is no failure: the caller
    // gets the current list back. Other errors are passed on.
    std::string why = Trim(chosen.error().Message());
    why = AsciiLower(why);
    if (why.find("cancelled by user") != std::string::npos) return ListThemeSkins();
    return Fail(chosen.error());
  }
  // The emptiness test has to come first, since front() needs an element. A blank choice counts as
  // a cancel.
  if (chosen->empty() || TrimSpace(chosen->front()).empty()) return ListThemeSkins();
  KYN_TRY(ImportThemeSkinFromPaths({chosen->front()}));
  return ListThemeSkins();
}

// Candidates are independent: a failure is noted and the loop goes on, so one bad skin does not
// hold back the others.
Status ThemeSkinService::ImportThemeSkinFromPaths(const std::vector<std::string>& paths) {
  std::string root = themesDir();
  int installed = 0;
  std::vector<std::string> failures;
  for (const auto& candidate : discoverThemeSkinDirs(paths)) {
    struct stat sb {};
    // Looked at again because the candidate may have gone since the search, and because its kind
    // decides which parser runs.
    if (stat(candidate.c_str(), &sb) != 0) {
      failures.push_back(
          skins::wrapText("读取皮肤失败：", Error("stat " + candidate + ": " + std::strerror(errno))).Message());
      continue;
    }
    // Placeholder only, as a Result has to hold something; both branches below assign it or skip
    // to the next candidate.
    Result<skins::ParsedSkin> parsed = Fail("");
    if (S_ISDIR(sb.st_mode)) {
      parsed = skins::parseThemeSkinDir(candidate);
    } else {
      // The size decides before a byte is read: a 1 GiB file costs nothing to refuse. A
      // FIFO or device is never opened for a read.
      auto data = ReadFile(candidate, static_cast<size_t>(skins::kMaxArchiveBytes));
      if (!data) {
        if (errors::FindCode(data.error(), kFileTooLarge))
          failures.push_back(baseName(candidate) + "：皮肤包超过 20MB 上限");
        else if (errors::FindCode(data.error(), kFileNotRegular))
          failures.push_back(baseName(candidate) + "：不是普通文件，无法读取");
        else
          failures.push_back(baseName(candidate) + "：读取失败");
        continue;
      }
      parsed = skins::parseThemeSkinPackage(*data);
    }
    if (!parsed) {
      // Until the manifest is parsed a failure is named by its file or folder; a failed install
      // below uses the manifest's name.
      failures.push_back(baseName(candidate) + "：" + parsed.error().Message());
      continue;
    }
    if (auto st = skins::installThemeSkin(root, *parsed); !st) {
      failures.push_back(Trim(parsed->manifest.name) + "：" + st.error().Message());
      continue;
    }
    log::Info("bridge.theme_skin.installed",
              {{"id", parsed->manifest.id}, {"version", parsed->manifest.version}, {"source", candidate}});
    ++installed;
  }
  // Asked for once per call and not per skin, and also when nothing was installed.
  requestSnapshot();
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "；") + f;
  // A partial success is returned as a failure, for example 2 installed and 1 failed. A failed
  // Status therefore does not mean that the store is unchanged.
  if (installed > 0 && !failures.empty())
    return Fail("皮肤已导入 " + std::to_string(installed) + " 个，" + std::to_string(failures.size()) + " 个失败：" +
                joined);
  if (installed == 0 && !failures.empty()) return Fail(joined);
  if (installed == 0) return Fail("该文件夹中未找到皮肤（需要含 theme.json 的皮肤目录或 .kyn-theme 压缩包）");
  return Ok();
}

Result<ThemeSkinListResult> ThemeSkinService::RemoveThemeSkin(const std::string& rawID) {
  std::string id = Trim(rawID);
  if (skins::isBuiltinThemeSkin(id)) return Fail("内置主题不可删除");
  // The store goes first: if the removal is refused, the applied id in the configuration stays as
  // it was.
  KYN_TRY(skins::removeThemeSkin(themesDir(), id));
  std::string applied = deps_.readAppliedSkinID ? Trim(deps_.readAppliedSkinID()) : std::string();
  // Only the applied skin's removal clears the setting, by writing a blank id.
  if (applied == id) {
    if (!deps_.writeAppliedSkinID) return Fail("theme skin setting cannot be written");
    KYN_TRY(deps_.writeAppliedSkinID(""));
  }
  log::Info("bridge.theme_skin.removed", {{"id", id}});
  requestSnapshot();
  return ListThemeSkins();
}

std::string ThemeSkinService::DefaultGitHubThemeSkinsRepo() {
  return kDefaultThemeSkinsRepo;
}

Result<std::vector<GitHubThemeSkinSummary>> ThemeSkinService::ListGitHubThemeSkins(const std::string& rawRepo) {
  std::string repo = Trim(rawRepo);
  if (repo.empty()) repo = kDefaultThemeSkinsRepo;
  if (!validGitHubRepo(repo)) return Fail("仓库地址不合法（形如 owner/repo）");
  // One deadline covers the tree and all manifests together, besides the timeout of each request.
  Context ctx = Context::Background().WithTimeout(limits_.listDeadline);
  CancelOnExit end(ctx);
  EgressTransport transport = deps_.egress ? KYN_TRY(deps_.egress()) : EgressTransport{};
  Fetcher fetch{deps_, ctx, limits_.listRequestTimeout, transport.proxy};
  auto index = skinsFromGitHubTree(KYN_TRY(fetch.tree(repo)));

  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& [id, versions] : index) {
    // Only the newest version is considered. If it has no theme.json the skin is left out, even
    // when an older version has one.
    std::string v = gitHubLatestVersion(versions);
    if (!v.empty() && hasManifest(versions.at(v))) candidates.emplace_back(id, v);
  }
  // Sized before the threads start, so each writes its own element and the vector does not move
  // under them.
  std::vector<Result<GitHubThemeSkinSummary>> slots(candidates.size(), Fail(""));
  runBounded(candidates.size(), limits_.concurrency, [&](size_t i) {
    const auto& [id, version] = candidates[i];
    auto bytes = fetch.raw(gitHubRawURL(deps_.rawBase, repo, "skins/" + id + "/" + version + "/theme.json"));
    if (!bytes) {
      slots[i] = Fail(bytes.error());
      return;
    }
    auto m = skins::parseThemeSkinManifest(*bytes);
    if (!m) {
      slots[i] = Fail(m.error());
      return;
    }
    slots[i] = GitHubThemeSkinSummary{m->id, m->name, m->version, m->description, !m->appearance.dark.empty()};
  });
  std::vector<GitHubThemeSkinSummary> out;
  // Points into slots, which stays unchanged until the function returns.
  const Error* firstError = nullptr;
  for (const auto& s : slots) {
    if (s && !s->id.empty())
      out.push_back(*s);
    else if (!s && !firstError)
      firstError = &s.error();
  }
  // Single bad manifests are tolerated; an error is returned only when no skin is left to show.
  if (out.empty()) {
    if (firstError) return Fail(skins::wrapText(kListFailed, *firstError));
    return Fail("仓库中没有可识别的皮肤（skins/<id>/<version>/theme.json）");
  }
  // Sorted by the id in the manifest, which is also the one shown, not by the folder's name.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

Result<ThemeSkinListResult> ThemeSkinService::ImportThemeSkinFromGitHub(const std::string& rawRepo,
                                                                        const std::string& rawID) {
  std::string repo = Trim(rawRepo);
  if (repo.empty()) repo = kDefaultThemeSkinsRepo;
  if (!validGitHubRepo(repo)) return Fail("仓库地址不合法（形如 owner/repo）");
  std::string id = Trim(rawID);
  // The id becomes part of the lookup and the download paths, so it is checked before a request is
  // made.
  if (!skins::isThemeSkinID(id)) return Fail("皮肤 id 不合法");
  Context ctx = Context::Background().WithTimeout(limits_.installDeadline);
  CancelOnExit end(ctx);
  EgressTransport transport = deps_.egress ? KYN_TRY(deps_.egress()) : EgressTransport{};
  Fetcher fetch{deps_, ctx, limits_.installRequestTimeout, transport.proxy};
  auto index = skinsFromGitHubTree(KYN_TRY(fetch.tree(repo)));

  auto it = index.find(id);
  std::string version = it == index.end() ? "" : gitHubLatestVersion(it->second);
  if (version.empty()) return Fail("皮肤 " + id + " 在仓库中不存在（或没有合法版本目录）");
  // Refers into index, which has to stay alive until the downloads are stored.
  const auto& files = it->second.at(version);
  if (!hasManifest(files)) return Fail("皮肤 " + id + "@" + version + " 缺少 theme.json");
  if (files.size() > kMaxRepoFiles) return Fail("皮肤文件数超上限");

  std::vector<Result<std::string>> slots(files.size(), Fail(""));
  runBounded(files.size(), limits_.concurrency, [&](size_t i) {
    slots[i] = fetch.raw(gitHubRawURL(deps_.rawBase, repo, "skins/" + id + "/" + version + "/" + files[i]));
  });
  skins::FileMap downloaded;
  for (size_t i = 0; i < files.size(); ++i) {
    // All downloads have ended by now, and the first failure in file order is reported, whichever
    // came first in time. One missing file fails the whole install.
    if (!slots[i])
      return Fail(
          skins::wrapText("下载 " + files[i] + " 失败（网络不稳，可开启设置中的网络代理后重试）：", slots[i].error()));
    downloaded[files[i]] = std::move(*slots[i]);
  }
  // Parsed here for the log label; a bad manifest also ends the call before the archive is built.
  auto manifest = KYN_TRY(skins::parseThemeSkinManifest(downloaded["theme.json"]));
  // The files are packed into an archive so that they go through the same parser and install step
  // as an imported package.
  std::string archive = KYN_TRY(skins::buildThemeSkinZip(downloaded));
  KYN_TRY(installThemeSkinFromBytes("github:" + repo + ":" + manifest.id, archive));
  return ListThemeSkins();
}

}  // namespace kyn::app
