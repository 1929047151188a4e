#include "app/skins/theme_skin_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "skins/builtin.h"
#include "skins/package.h"

namespace kyn::app {

namespace {

// A base64 text of this length decodes to more than the 20 MiB a package may hold.
constexpr size_t kMaxBase64Chars = 29360128;
constexpr int kDiscoveryDepth = 3;

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void discoverIn(const std::string& dir, int budget, std::vector<std::string>& out) {
  struct stat sb {};
  if (lstat((dir + "/theme.json").c_str(), &sb) == 0) {
    out.push_back(dir);
    return;
  }
  if (budget <= 0) return;
  std::error_code ec;
  std::vector<std::string> subdirs;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    // Links are not followed, as the folder reader skips them too.
    if (name.front() == '.' || !it->is_directory(typeEc) || it->is_symlink(typeEc)) continue;
    subdirs.push_back(name);
  }
  std::sort(subdirs.begin(), subdirs.end());
  for (const auto& name : subdirs) discoverIn(dir + "/" + name, budget - 1, out);
}

}  // namespace

void to_json(Json& j, const skins::AppliedSkin& s) {
  j = ThemeSkinAppliedState{
      .id = s.id,
      .tokens = {.light = s.tokensLight.empty() ? std::nullopt : std::optional(s.tokensLight), .dark = s.tokensDark},
      .wallpapers = s.wallpapers};
}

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
  std::string root = themesDir();
  auto builtins = skins::builtinThemeSkinIDs();
  ThemeSkinListResult out;
  for (auto& rec : skins::listThemeSkins(root)) {
    ThemeSkinSummaryState s;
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
    if (!rec.tokensLight.empty()) s.tokens.light = std::move(rec.tokensLight);
    s.tokens.dark = std::move(rec.tokensDark);
    out.skins.push_back(std::move(s));
  }
  out.appliedSkinId = deps_.readAppliedSkinID ? Trim(deps_.readAppliedSkinID()) : std::string();
  return out;
}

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
    std::string why = Trim(chosen.error().Message());
    why = AsciiLower(why);
    if (why.find("cancelled by user") != std::string::npos) return ListThemeSkins();
    return Fail(chosen.error());
  }
  if (chosen->empty() || TrimSpace(chosen->front()).empty()) return ListThemeSkins();
  KYN_TRY(ImportThemeSkinFromPaths({chosen->front()}));
  return ListThemeSkins();
}

Status ThemeSkinService::ImportThemeSkinFromPaths(const std::vector<std::string>& paths) {
  std::string root = themesDir();
  int installed = 0;
  std::vector<std::string> failures;
  for (const auto& candidate : discoverThemeSkinDirs(paths)) {
    struct stat sb {};
    if (stat(candidate.c_str(), &sb) != 0) {
      failures.push_back(
          skins::wrapText("读取皮肤失败：", Error("stat " + candidate + ": " + std::strerror(errno))).Message());
      continue;
    }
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
  requestSnapshot();
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "；") + f;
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
  KYN_TRY(skins::removeThemeSkin(themesDir(), id));
  std::string applied = deps_.readAppliedSkinID ? Trim(deps_.readAppliedSkinID()) : std::string();
  if (applied == id) {
    if (!deps_.writeAppliedSkinID) return Fail("theme skin setting cannot be written");
    KYN_TRY(deps_.writeAppliedSkinID(""));
  }
  log::Info("bridge.theme_skin.removed", {{"id", id}});
  requestSnapshot();
  return ListThemeSkins();
}

}  // namespace kyn::app
