/*
 * Finds out whether a newer build exists and where its archive is. UpdateChecker::check holds one
 * mutex while it returns the cached answer or reads fresh sources and a transport and asks the
 * service for the channel: dev goes to the development catalogue, everything else to the admin
 * catalogue, and stable alone falls back to the release repository. The three check functions
 * return a Result; check turns a failure into a record with Error filled in, so its callers get a
 * record either way. Digests leave here in lower case whichever source they came from.
 */
#include "update/check.h"

#include <ctime>

#include "base/log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "update/version.h"

namespace kyn::update {

namespace {

// 1,048,576 bytes. The development check asks for one byte more so that it can tell an oversized
// reply from a full one.
constexpr size_t kCatalogueCap = 1 << 20;
constexpr const char* kCheckAgent = "KYN-App-Update-Check";
constexpr const char* kDevCataloguePath = "/api/v1/download/channels/dev/packages";
constexpr const char* kDevVersionsPrefix = "/api/v1/download/versions/";

std::string trimOrigin(std::string_view origin) {
  std::string o(origin);
  if (o.ends_with('/')) o.pop_back();
  return o;
}

std::string localNow(const Clock& clock) {
  Time now = clock.Now();
  time_t sec = static_cast<time_t>(now.Unix());
  struct tm tm {};
  // The offset is looked up for this very instant, so daylight saving time is taken into account.
  localtime_r(&sec, &tm);
  return FormatRFC3339(Time::FromUnix(now.Unix(), 0, static_cast<int32_t>(tm.tm_gmtoff)));
}

// Catalogue keys match without regard to case; an exact match wins.
const Json* member(const Json& obj, std::string_view key) {
  // Anything but an object counts as lacking the key, so callers can chain lookups without
  // checking types first.
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  std::string want = AsciiLower(key);
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (AsciiLower(it.key()) == want) return &it.value();
  return nullptr;
}

// An absent or null field leaves `out` at its default and is no error, so callers must check the
// values they depend on. A value of the wrong type fails with the field's name.
template <class T>
Status decodeMember(const Json& obj, std::string_view key, T& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return Ok();
  // get() throws on a type mismatch; catching it here keeps exceptions out of the Result-based
  // code above.
  try {
    out = v->get<T>();
  } catch (const std::exception& e) {
    return Fail("field " + std::string(key) + ": " + e.what());
  }
  return Ok();
}

// The defaults stand for "not stated": an empty string or 0 is what decodeMember leaves when the
// catalogue omits a field.
struct CatalogueEntry {
  std::string Channel;
  int64_t VersionID = 0;
  std::string AppKey, Platform, ProductVersion, FileURL;
  int64_t FileSize = 0;
  std::string Sha256Hash;
  std::vector<std::string> ReleaseNotes;
  std::string Environment, BundleID, BuildID;  // development catalogue only
};

Result<std::vector<CatalogueEntry>> decodeCatalogue(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc) return Fail(doc.error());
  std::vector<CatalogueEntry> out;
  const Json* data = member(*doc, "data");
  const Json* packages = data ? member(*data, "packages") : nullptr;
  // No "data" or no "packages" gives an empty list, not an error, and the callers then report that
  // no package was found.
  if (!packages || packages->is_null()) return out;
  if (!packages->is_array()) return Fail("field packages: not a list");
  for (const auto& p : *packages) {
    // One mistyped field fails the whole catalogue, even if it belongs to an entry for another
    // platform.
    CatalogueEntry e;
    KYN_TRY(decodeMember(p, "channel", e.Channel));
    KYN_TRY(decodeMember(p, "versionId", e.VersionID));
    KYN_TRY(decodeMember(p, "appKey", e.AppKey));
    KYN_TRY(decodeMember(p, "platform", e.Platform));
    KYN_TRY(decodeMember(p, "productVersion", e.ProductVersion));
    KYN_TRY(decodeMember(p, "fileUrl", e.FileURL));
    KYN_TRY(decodeMember(p, "fileSize", e.FileSize));
    KYN_TRY(decodeMember(p, "sha256Hash", e.Sha256Hash));
    KYN_TRY(decodeMember(p, "releaseNotes", e.ReleaseNotes));
    KYN_TRY(decodeMember(p, "environment", e.Environment));
    KYN_TRY(decodeMember(p, "bundleId", e.BundleID));
    KYN_TRY(decodeMember(p, "buildId", e.BuildID));
    out.push_back(std::move(e));
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// "/a/b//" gives "b", a bare "b" stays "b", "" gives "." and "/" stays "/". The result therefore
// is never empty.
std::string pathBase(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.ends_with('/')) p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return "/";
  return p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
}

// The file name a download URL names, query and fragment aside.
std::string urlBase(std::string_view url) {
  if (url.empty()) return ".";
  if (auto parts = parseURL(url)) return pathBase(parts->path);
  return pathBase(url);
}

// 64 hex digits are the 32 bytes of a SHA-256. Both letter cases pass, so callers lower the text
// before handing it on.
bool isHex32Bytes(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!IsAsciiXDigit(c)) return false;
  return true;
}

Result<CatalogueEntry> fetchAdminPackage(const Transport& t, const UpdateSources& s) {
  Request req;
  req.ctx = Context::Background().WithTimeout(std::chrono::seconds(8));
  CancelOnExit done(req.ctx);
  // Just "beta" has its own path; any other channel value reads the general list.
  std::string path = s.channel == "beta" ? "/api/v1/download/channels/beta/packages" : "/api/v1/download/packages";
  req.url = trimOrigin(s.productionOrigin) + path;
  req.headers = {{"User-Agent", kCheckAgent}};
  req.maxBody = kCatalogueCap;
  auto resp = Send(t, req);
  if (!resp) return Fail(resp.error().Wrap("admin packages"));
  if (resp->status != 200) return Fail("admin packages: HTTP " + std::to_string(resp->status));
  auto entries = decodeCatalogue(resp->body);
  if (!entries) return Fail(entries.error().Wrap("admin packages: decode"));
  // The first match in catalogue order is taken, without comparing versions among several matches.
  // An entry without a URL is passed over, so the caller gets a non-empty FileURL.
  for (auto& e : *entries)
    if (e.AppKey == "kyn-app" && e.Platform == s.platform() && !e.FileURL.empty()) return e;
  static const Error noPackage("admin source lists no package for kyn-app/linux-amd64");
  return Fail(noPackage);
}

// The starting point of every answer, and the whole answer for local builds: HasUpdate stays false
// until a check sets it.
UpdateCheckResult bare(std::string current, const Clock& clock) {
  UpdateCheckResult r;
  r.CurrentVersion = std::move(current);
  r.CheckedAt = localNow(clock);
  return r;
}

// 300 and 304 are left out; the caller then reports them as ordinary non-200 replies.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool waitOrDone(const WaitFn& wait, const Context& ctx, std::chrono::milliseconds d) {
  if (wait) return wait(ctx, d);
  // The two waits report in opposite senses: the hook returns true when the full time passed, so
  // the result of WaitFor is negated to match.
  return !ctx.WaitFor(d);
}

// GETs `url` up to three times while no reply arrives, waiting attempt × 1 s between
// tries (cut short when the caller's context ends); the last failure is wrapped by `what`.
Result<Response> getWithRetries(const Context& ctx, const Transport& t, const std::string& url, size_t cap,
                                const WaitFn& wait, std::string_view what) {
  Error last;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    Request req;
    req.url = url;
    // Each attempt gets its own 15 s limit, derived from the caller's context.
    req.ctx = ctx.WithTimeout(std::chrono::seconds(15));
    CancelOnExit done(req.ctx);
    req.headers = {{"User-Agent", kCheckAgent}};
    req.maxBody = cap;
    auto resp = Send(t, req);
    // Any reply ends the loop, even an HTTP 500; judging the status is left to the caller. Only a
    // failed Send is tried again.
    if (resp) return resp;
    last = resp.error().Wrap(what);
    // No wait follows the third failure, so the waits add up to at most 1 + 2 = 3 s.
    if (attempt == 3) break;
    if (!waitOrDone(wait, ctx, std::chrono::seconds(attempt))) break;
  }
  return Fail(last);
}

Result<std::string> fetchReleaseTag(const Context& ctx, const std::string& url, const Transport& t,
                                    const WaitFn& wait) {
  // 512 bytes are enough: the tag comes from the Location header, and tagFromRedirect quotes no
  // more than that much of the body in its error.
  auto resp = KYN_TRY(getWithRetries(ctx, t, url, 512, wait, "resolve latest release"));
  return tagFromRedirect(resp);
}

Result<std::string> fetchAssetDigest(const Context& ctx, const std::string& url, const std::string& assetName,
                                     const Transport& t, const WaitFn& wait) {
  auto resp = KYN_TRY(getWithRetries(ctx, t, url, 64 * 1024, wait, "fetch SHA256SUMS.txt"));
  if (resp.status != 200) return Fail("SHA256SUMS.txt 返回 HTTP " + std::to_string(resp.status));
  std::string digest = assetDigestFromChecksums(resp.body, assetName);
  // A missing digest is a failure rather than an empty success, so checkGitHubLatest cannot offer
  // an archive that has nothing to be compared with.
  if (digest.empty()) return Fail(assetName + " 未列入 SHA256SUMS.txt（清单缺失校验值，拒绝下载）");
  return digest;
}

}  // namespace

Transport devUpdateTransport(Transport base, std::string origin) {
  auto inner = base.guard;
  // `origin` and the earlier guard are captured by value because the returned transport outlives
  // this call.
  base.guard = [inner, origin](std::string_view method, std::string_view url) -> Status {
    static const std::string refused = "开发更新地址不属于已授权的更新服务";
    auto o = parseURL(origin);
    auto u = parseURL(url);
    // An origin that does not parse refuses every request instead of letting all of them through.
    if (!o || !u) return Fail(refused);
    // The catalogue path must match exactly, while version files need only share the prefix.
    bool pathOK = u->path == kDevCataloguePath || u->path.starts_with(kDevVersionsPrefix);
    if (u->scheme != o->scheme || u->host != o->host || u->port != o->port || !pathOK || method != "GET")
      return Fail(refused);
    // The earlier guard still has its say, so this wrapper can narrow what passes but not widen
    // it.
    if (inner) return inner(method, url);
    return Ok();
  };
  return base;
}

Result<UpdateCheckResult> checkAdminLatest(const Transport& t, const UpdateSources& s, const Clock& clock) {
  std::string current = Trim(s.version);
  // Local builds have no version to compare, so they get an answer without any request.
  if (current.empty() || current == "dev") return bare(current, clock);
  auto pkg = KYN_TRY(fetchAdminPackage(t, s));
  // Both marks are required: an entry on channel "beta" with version "1.0.30" is refused because
  // it lacks "-beta.".
  if (s.channel == "beta" && (pkg.Channel != "beta" || pkg.ProductVersion.find("-beta.") == std::string::npos))
    return Fail("beta update catalogue returned a different channel");
  std::string url = pkg.FileURL;
  // The catalogue may give a path alone: "/files/kyn.tar.gz" becomes the production origin plus
  // that path.
  if (url.starts_with("/")) url = trimOrigin(s.productionOrigin) + url;
  UpdateCheckResult r = bare(current, clock);
  r.LatestVersion = pkg.ProductVersion;
  r.HasUpdate = isNewerVersion(current, pkg.ProductVersion);
  r.DownloadURL = r.ReleaseURL = url;
  r.AssetName = urlBase(url);
  r.AssetDigest = AsciiLower(pkg.Sha256Hash);
  r.AssetSizeBytes = pkg.FileSize;
  r.ReleaseNotes = joinLines(pkg.ReleaseNotes);
  r.AdminVersionID = pkg.VersionID;
  // Checked only when an update would be offered, so a poor digest on a version that is not newer
  // does not turn the check into an error.
  if (r.HasUpdate && (url.empty() || !isHex32Bytes(r.AssetDigest)))
    return Fail("admin package metadata incomplete (url/digest) for " + pkg.ProductVersion);
  return r;
}

Result<UpdateCheckResult> checkDevelopmentLatest(const Transport& t, const UpdateSources& s, const Clock& clock) {
  Request req;
  req.url = trimOrigin(s.testOrigin) + kDevCataloguePath;
  req.timeout = std::chrono::seconds(8);
  // With the limit itself as the cap, a longer body could not be told from one of exactly
  // 1,048,576 bytes.
  req.maxBody = kCatalogueCap + 1;
  auto resp = KYN_TRY(Send(t, req));
  if (isRedirect(resp.status) && !resp.header("location").empty()) return Fail("开发更新清单不允许重定向");
  if (resp.status != 200) return Fail("开发更新服务 HTTP " + std::to_string(resp.status));
  if (resp.body.size() > kCatalogueCap) return Fail("开发更新清单过大");
  auto entries = KYN_TRY(decodeCatalogue(resp.body));
  static const std::string incorrect = "开发更新清单的通道、环境或安装包信息不正确";
  std::optional<CatalogueEntry> accepted;
  auto origin = parseURL(s.testOrigin);
  for (auto& e : entries) {
    // Entries for other apps or platforms are skipped before the strict checks. From here on, one
    // faulty entry fails the whole check instead of being passed over.
    if (e.AppKey != "kyn-app-dev" || e.Platform != s.platform()) continue;
    auto file = parseURL(e.FileURL);
    // `origin` and `file` are dereferenced below, so both must have parsed.
    if (!isHex32Bytes(e.Sha256Hash) || !origin || !file) return Fail(incorrect);
    std::string last = pathBase(file->path);
    // The path is rebuilt from the entry's own id and compared whole: for id 7 it must be
    // "/api/v1/download/versions/7/file/" plus the file name, so another id or an extra folder
    // fails. The size may be 1 byte up to 1 GiB inclusive. The closing !accepted makes a second
    // matching entry an error, as there would be no rule for choosing.
    bool ok = e.Channel == "dev" && e.Environment == "sandbox" && !e.BuildID.empty() &&
              e.BundleID == "com.velmora.kyn-app.dev" && e.ProductVersion.find("-dev.") != std::string::npos &&
              e.VersionID > 0 && e.FileSize >= 1 && e.FileSize <= (int64_t{1} << 30) &&
              file->scheme == origin->scheme && file->host == origin->host && file->port == origin->port &&
              file->path == kDevVersionsPrefix + std::to_string(e.VersionID) + "/file/" + last &&
              last.ends_with(kAssetSuffix) && file->user.empty() && file->query.empty() && file->fragment.empty() &&
              !accepted;
    if (!ok) return Fail(incorrect);
    accepted = e;
  }
  if (!accepted) return Fail("平台尚未提供当前架构的开发版本");
  UpdateCheckResult r = bare(s.version, clock);
  r.LatestVersion = accepted->ProductVersion;
  r.HasUpdate = isNewerVersion(s.version, accepted->ProductVersion);
  r.DownloadURL = r.ReleaseURL = accepted->FileURL;
  r.AssetName = urlBase(accepted->FileURL);
  r.AssetDigest = AsciiLower(accepted->Sha256Hash);
  r.AssetSizeBytes = accepted->FileSize;
  r.ReleaseNotes = joinLines(accepted->ReleaseNotes);
  return r;
}

Result<UpdateCheckResult> checkGitHubLatest(const Transport& t, const UpdateSources& s, const Clock& clock,
                                            const WaitFn& wait) {
  std::string current = Trim(s.version);
  if (current.empty() || current == "dev") return bare(current, clock);
  // One 20 s budget covers both the tag and the checksum request, with their retries and waits.
  Context ctx = Context::Background().WithTimeout(std::chrono::seconds(20));
  CancelOnExit done(ctx);
  std::string repo = trimOrigin(s.codeHostOrigin) + "/velmora/kyn-agent";
  auto tag = KYN_TRY(fetchReleaseTag(ctx, repo + "/releases/latest", t, wait));
  UpdateCheckResult r = bare(current, clock);
  r.HasUpdate = isNewerVersion(current, tag);
  r.ReleaseURL = repo + "/releases/tag/" + tag;
  r.LatestVersion = tag;
  // Without an update the checksum list is not fetched, and the answer carries just the tag and
  // its release page.
  if (!r.HasUpdate) return r;
  auto asset = desktopAssetName(tag, s.os, s.arch);
  // With no archive name for this system the update is still reported, but only ReleaseURL is
  // filled in.
  if (!asset) return r;
  std::string base = repo + "/releases/download/" + tag;
  r.AssetName = *asset;
  r.DownloadURL = base + "/" + *asset;
  auto digest = fetchAssetDigest(ctx, base + "/SHA256SUMS.txt", *asset, t, wait);
  // HasUpdate is already true in `r`, so the whole answer is dropped here rather than returned
  // without a digest.
  if (!digest) return Fail(digest.error().Wrap("获取发布校验清单失败"));
  r.AssetDigest = *digest;
  return r;
}

Result<std::string> tagFromRedirect(const Response& resp) {
  std::string location = Trim(resp.header("location"));
  if (location.empty() || location.find("/tag/") == std::string::npos) {
    std::string body = resp.body.substr(0, 512);
    return Fail("releases/latest 未返回版本重定向（HTTP " + std::to_string(resp.status) + "）: " + Trim(body));
  }
  // The 5 is the length of "/tag/": ".../releases/tag/v1.2.0/" leaves "v1.2.0/", and the next line
  // removes the slash.
  std::string tag = location.substr(location.rfind("/tag/") + 5);
  if (tag.ends_with('/')) tag.pop_back();
  if (tag.empty()) return Fail("releases/latest 重定向缺少版本号: " + location);
  return tag;
}

std::string assetDigestFromChecksums(std::string_view body, std::string_view assetName) {
  size_t start = 0;
  // `start` may equal the size, after a final newline or for an empty body; that yields one empty
  // line, which matches nothing.
  while (start <= body.size()) {
    auto nl = body.find('\n', start);
    std::string_view line =
        TrimSpace(body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsAsciiSpace(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !IsAsciiSpace(line[j])) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    // Exactly two fields are required: "ab x.tar.gz extra" has three and is skipped. The trim
    // above has already removed the "\r" of CRLF lines.
    if (fields.size() == 2 && fields[1] == assetName) return AsciiLower(fields[0]);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return "";
}

UpdateChecker::UpdateChecker(Deps deps) : deps_(std::move(deps)) {}

UpdateCheckResult UpdateChecker::check(bool force) {
  // Held across the network calls, so a second caller waits and can then use the answer the first
  // one stored.
  MutexLock lock(mu_);
  const Clock& clock = *deps_.clock;
  // Age is measured on the steady clock, so changing the wall clock cannot prolong it. At exactly
  // 900 s the answer is already stale.
  if (!force && cached_ && clock.Steady() - cachedAt_ < std::chrono::seconds(900)) return *cached_;
  // Cleared before asking, so a failed check, forced or not, leaves nothing for the next one to
  // reuse.
  cached_.reset();
  UpdateSources s = deps_.sources();
  auto failed = [&](const Error& err) {
    UpdateCheckResult r = bare(s.version, clock);
    r.Error = err.Message();
    return r;
  };
  auto transport = deps_.transport();
  if (!transport) {
    log::Error("update check failed", {{"source", "proxy_config"}, {"error", transport.error().Message()}});
    return failed(transport.error());
  }
  Result<UpdateCheckResult> r = s.channel == "dev"
                                    ? checkDevelopmentLatest(devUpdateTransport(*transport, s.testOrigin), s, clock)
                                    : checkAdminLatest(*transport, s, clock);
  // Beta and dev stop at their own catalogue, so their failures are reported as they are.
  if (!r && s.channel == "stable") {
    log::Warn("update check via admin source failed; falling back to github", {{"error", r.error().Message()}});
    r = checkGitHubLatest(*transport, s, clock, deps_.wait);
  }
  if (!r) {
    log::Error("update check failed", {{"source", "all"}, {"error", r.error().Message()}});
    return failed(r.error());
  }
  cached_ = *r;
  // Read after the requests, so the 15 minutes start when the answer arrived.
  cachedAt_ = clock.Steady();
  return *r;
}

}  // namespace kyn::update
