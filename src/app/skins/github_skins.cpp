#include "app/skins/github_skins.h"

#include "base/files.h"

#include <atomic>
#include <thread>

#include "app/skins/theme_skin_service.h"
#include "base/context.h"
#include "base/json.h"
#include "base/text.h"
#include "skins/package.h"
#include "skins/zip_writer.h"

namespace kyn::app {

namespace {

constexpr size_t kTreeLimit = 16777216;
constexpr size_t kMaxRepoFiles = 200;

const char* const kListFailed = "皮肤列表获取失败（网络不稳，可开启设置中的网络代理后重试）：";

// Runs fn(0..count-1) on at most `width` threads and returns when all are done.
template <class F>
void runBounded(size_t count, size_t width, F&& fn) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> workers;
  for (size_t w = 0; w < std::min(width, count); ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) fn(i);
    });
}

struct Fetcher {
  const ThemeSkinServiceDeps& deps;
  Context ctx;
  std::chrono::milliseconds perRequest;
  std::string proxy;

  Result<HttpResponse> get(const std::string& url, size_t limit,
                           std::vector<std::pair<std::string, std::string>> headers = {}) const {
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    auto timeout = perRequest;
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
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

  Result<std::vector<GitHubTreeEntry>> tree(const std::string& repo) const {
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/vnd.github+json"}};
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
    Error bad("the answer is not a tree");
    bool ok = doc && doc->is_object();
    if (ok) {
      try {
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
    if (truncated) return Fail("仓库文件树超出 GitHub 单次返回上限，请换更小的皮肤仓库");
    return out;
  }

  Result<std::string> raw(const std::string& url) const {
    auto resp = get(url, static_cast<size_t>(skins::kMaxFileBytes) + 1);
    if (!resp) return Fail(skins::wrapText("下载皮肤文件失败：", resp.error()));
    if (resp->status != 200) return Fail("下载皮肤文件返回 " + std::to_string(resp->status));
    if (resp->body.size() > static_cast<size_t>(skins::kMaxFileBytes)) return Fail("皮肤单文件超过 8MB 上限");
    return std::move(resp->body);
  }
};

std::string escapeSegment(const std::string& s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' ||
        c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool hasManifest(const std::vector<std::string>& files) {
  return std::find(files.begin(), files.end(), "theme.json") != files.end();
}

}  // namespace

bool validGitHubRepo(const std::string& repo) {
  auto slash = repo.find('/');
  if (slash == std::string::npos) return false;
  std::string owner = repo.substr(0, slash), name = repo.substr(slash + 1);
  auto allowed = [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '.' || c == '-'; };
  if (owner.empty() || owner.size() > 128 || !IsAsciiAlnum(owner[0])) return false;
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(owner.begin(), owner.end(), allowed) && std::all_of(name.begin(), name.end(), allowed);
}

std::string gitHubRawURL(const std::string& rawBase, const std::string& repo, const std::string& path) {
  std::string escaped;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    escaped += escapeSegment(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    escaped += '/';
    start = slash + 1;
  }
  return rawBase + "/" + repo + "/HEAD/" + escaped;
}

GitHubSkinIndex skinsFromGitHubTree(const std::vector<GitHubTreeEntry>& entries) {
  GitHubSkinIndex index;
  for (const auto& e : entries) {
    if (e.type != "blob" || !e.path.starts_with("skins/")) continue;
    std::string rest = e.path.substr(6);
    auto a = rest.find('/');
    if (a == std::string::npos) continue;
    auto b = rest.find('/', a + 1);
    if (b == std::string::npos) continue;
    std::string id = rest.substr(0, a), version = rest.substr(a + 1, b - a - 1);
    if (!skins::isThemeSkinID(id) || !skins::isStrictSemver(version)) continue;
    std::string rel = CleanPath(rest.substr(b + 1));
    if (rel == "." || rel.starts_with("..") || rel.front() == '/') continue;
    if (!skins::allowedThemeSkinExtension(rel)) continue;
    index[id][version].push_back(rel);
  }
  return index;
}

std::string gitHubLatestVersion(const std::map<std::string, std::vector<std::string>>& versions) {
  std::string best;
  for (const auto& [v, files] : versions)
    if (best.empty() || skins::compareSemverNumeric(v, best) > 0) best = v;
  return best;
}

std::string ThemeSkinService::DefaultGitHubThemeSkinsRepo() {
  return kDefaultThemeSkinsRepo;
}

Result<std::vector<GitHubThemeSkinSummary>> ThemeSkinService::ListGitHubThemeSkins(const std::string& rawRepo) {
  std::string repo = Trim(rawRepo);
  if (repo.empty()) repo = kDefaultThemeSkinsRepo;
  if (!validGitHubRepo(repo)) return Fail("仓库地址不合法（形如 owner/repo）");
  Context ctx = Context::Background().WithTimeout(limits_.listDeadline);
  CancelOnExit end(ctx);
  EgressTransport transport = deps_.egress ? KYN_TRY(deps_.egress()) : EgressTransport{};
  Fetcher fetch{deps_, ctx, limits_.listRequestTimeout, transport.proxy};
  auto index = skinsFromGitHubTree(KYN_TRY(fetch.tree(repo)));

  std::vector<std::pair<std::string, std::string>> candidates;
  for (const auto& [id, versions] : index) {
    std::string v = gitHubLatestVersion(versions);
    if (!v.empty() && hasManifest(versions.at(v))) candidates.emplace_back(id, v);
  }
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
  const Error* firstError = nullptr;
  for (const auto& s : slots) {
    if (s && !s->id.empty())
      out.push_back(*s);
    else if (!s && !firstError)
      firstError = &s.error();
  }
  if (out.empty()) {
    if (firstError) return Fail(skins::wrapText(kListFailed, *firstError));
    return Fail("仓库中没有可识别的皮肤（skins/<id>/<version>/theme.json）");
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

Result<ThemeSkinListResult> ThemeSkinService::ImportThemeSkinFromGitHub(const std::string& rawRepo,
                                                                        const std::string& rawID) {
  std::string repo = Trim(rawRepo);
  if (repo.empty()) repo = kDefaultThemeSkinsRepo;
  if (!validGitHubRepo(repo)) return Fail("仓库地址不合法（形如 owner/repo）");
  std::string id = Trim(rawID);
  if (!skins::isThemeSkinID(id)) return Fail("皮肤 id 不合法");
  Context ctx = Context::Background().WithTimeout(limits_.installDeadline);
  CancelOnExit end(ctx);
  EgressTransport transport = deps_.egress ? KYN_TRY(deps_.egress()) : EgressTransport{};
  Fetcher fetch{deps_, ctx, limits_.installRequestTimeout, transport.proxy};
  auto index = skinsFromGitHubTree(KYN_TRY(fetch.tree(repo)));

  auto it = index.find(id);
  std::string version = it == index.end() ? "" : gitHubLatestVersion(it->second);
  if (version.empty()) return Fail("皮肤 " + id + " 在仓库中不存在（或没有合法版本目录）");
  const auto& files = it->second.at(version);
  if (!hasManifest(files)) return Fail("皮肤 " + id + "@" + version + " 缺少 theme.json");
  if (files.size() > kMaxRepoFiles) return Fail("皮肤文件数超上限");

  std::vector<Result<std::string>> slots(files.size(), Fail(""));
  runBounded(files.size(), limits_.concurrency, [&](size_t i) {
    slots[i] = fetch.raw(gitHubRawURL(deps_.rawBase, repo, "skins/" + id + "/" + version + "/" + files[i]));
  });
  skins::FileMap downloaded;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!slots[i])
      return Fail(
          skins::wrapText("下载 " + files[i] + " 失败（网络不稳，可开启设置中的网络代理后重试）：", slots[i].error()));
    downloaded[files[i]] = std::move(*slots[i]);
  }
  auto manifest = KYN_TRY(skins::parseThemeSkinManifest(downloaded["theme.json"]));
  std::string archive = KYN_TRY(skins::buildThemeSkinZip(downloaded));
  KYN_TRY(installThemeSkinFromBytes("github:" + repo + ":" + manifest.id, archive));
  return ListThemeSkins();
}

}  // namespace kyn::app
