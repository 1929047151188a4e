/*
 * Turns a zip archive or an unpacked folder into a checked ParsedSkin held in memory, and writes
 * nothing to disk. parseThemeSkinPackage and parseThemeSkinDir each build a FileMap from relative
 * path to content, applying the extension and size limits as they read. Both hand the map to
 * parseThemeSkinFiles, which decodes theme.json, confirms that the files it declares are present,
 * then parses the colour tokens and checks image signatures. The first failure ends the work and
 * its text is returned in the Result. Fixed word lists for regions, effects, anchors, fits and
 * token names decide which manifest values pass.
 */
#include "skins/package.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kyn::skins {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Go's regexp \s.
bool isSpaceRe(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string joinSlash(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : "/") + s;
  return out;
}

const std::vector<std::string>& effects() {
  static const std::vector<std::string> v{"drift", "spotlight", "grid"};
  return v;
}
// Matched as whole strings, so the word order counts: "left top" passes and "top left" does not.
const std::vector<std::string>& anchors() {
  static const std::vector<std::string> v{"center",   "top",         "bottom",    "left",        "right",
                                          "left top", "left bottom", "right top", "right bottom"};
  return v;
}
const std::vector<std::string>& fits() {
  static const std::vector<std::string> v{"cover", "contain", "auto"};
  return v;
}

// A numeric identifier without a leading zero.
bool numericPart(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), isDigit)) return false;
  return s.size() == 1 || s[0] != '0';
}
bool identChars(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c) || IsAsciiAlpha(c) || c == '-'; });
}
// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// isStrictSemver relies on this to refuse "1.0.0+" and "1.0.0-", since identChars rejects an empty
// part.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// --- Reading an archive ---------------------------------------------------------------

struct ZipCloser {
  // Discarding closes the archive without writing changes back, which suits one that is only read.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// A trailing slash settles it; otherwise the external attributes do, and their layout depends on
// the system that made the entry. Unix-like makers keep the file mode in the upper 16 bits, so
// 0x41ED0000 gives 0x41ED, octal 040755, a directory. DOS-like makers use an attribute bit in the
// low byte. When the attributes cannot be read or the system is another one, the entry is treated
// as a file.
bool zipEntryIsDir(zip_t* z, zip_uint64_t i, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_MACINTOSH:
    case ZIP_OPSYS_OS_X:
      return S_ISDIR((attr >> 16) & 0xFFFF);
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attr & 0x10) != 0;
    default:
      return false;
  }
}

// Unpacks one entry but stops at one byte past kMaxFileBytes, so an entry that expands enormously
// cannot fill memory. The extra byte lets the caller tell "exactly at the limit" from "over it": a
// result of 8388609 bytes means too large, and parseThemeSkinPackage refuses it.
Result<std::string> readThemeSkinEntry(zip_t* z, zip_uint64_t i) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return Fail(zip_strerror(z));
  std::string out;
  char buf[65536];
  while (out.size() <= static_cast<size_t>(kMaxFileBytes)) {
    size_t want = std::min(sizeof buf, static_cast<size_t>(kMaxFileBytes) + 1 - out.size());
    zip_int64_t n = zip_fread(f, buf, want);
    if (n < 0) {
      std::string why = zip_file_strerror(f);
      zip_fclose(f);
      return Fail(why);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // A checksum mismatch shows when the stream is closed after the last byte.
  int rc = zip_fclose(f);
  // An entry over the limit was abandoned midway, so its close result is ignored and the caller
  // reports the size instead.
  if (rc != 0 && out.size() <= static_cast<size_t>(kMaxFileBytes)) {
    zip_error_t e;
    zip_error_init_with_code(&e, rc);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return Fail(why);
  }
  return out;
}

// --- Reading a folder -----------------------------------------------------------------

std::vector<std::string> sortedNames(const std::string& dir, Status& st) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    st = Fail(std::string("open ") + dir + ": " + std::strerror(errno));
    return names;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Collects the regular files below abs, keyed by their path relative to the top folder. The
// recursion shares files and total, so the package limit covers the whole tree and not each
// folder.
Status walkDir(const std::string& abs, const std::string& rel, FileMap& files, int64_t& total) {
  Status st = Ok();
  auto names = sortedNames(abs, st);
  if (!st) return st;
  for (const auto& n : names) {
    // Hidden files and folders are passed over without an error. Otherwise a stray ".DS_Store"
    // would fail the extension test and refuse the whole skin.
    if (n.front() == '.') continue;
    std::string path = abs + "/" + n;
    std::string relPath = rel.empty() ? n : rel + "/" + n;
    struct stat sb {};
    // lstat reports the link itself, which is what makes the symbolic link test below work.
    if (lstat(path.c_str(), &sb) != 0) return Fail(std::string("lstat ") + path + ": " + std::strerror(errno));
    if (S_ISLNK(sb.st_mode)) continue;
    if (S_ISDIR(sb.st_mode)) {
      KYN_TRY(walkDir(path, relPath, files, total));
      continue;
    }
    if (!S_ISREG(sb.st_mode)) continue;
    std::string name = CleanPath(relPath);
    if (!allowedThemeSkinExtension(name))
      return Fail("皮肤文件夹含不允许的文件类型：" + name + "（皮肤包只允许 JSON 与图片）");
    if (sb.st_size > kMaxFileBytes) return Fail("皮肤包单文件超上限（" + name + "）");
    // The file may grow after lstat, so the read carries the same limit, and its "too large" code
    // is turned into the same message as the check above.
    auto read = ReadFile(path, static_cast<size_t>(kMaxFileBytes));
    if (!read && errors::FindCode(read.error(), kFileTooLarge)) return Fail("皮肤包单文件超上限（" + name + "）");
    if (!read) return Fail(read.error());
    std::string data = std::move(*read);
    total += static_cast<int64_t>(data.size());
    if (total > kMaxPackageBytes) return Fail("皮肤包总大小超上限（20MB）");
    files[name] = std::move(data);
  }
  return Ok();
}

// --- Manifest decoding ----------------------------------------------------------------

struct BadType {};

// A missing key and an explicit null both leave out as it was; a value of another type throws.
void getString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_string()) throw BadType{};
  out = it->get<std::string>();
}

template <class T, class F>
void getObject(const Json& obj, const char* key, F&& each) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_object()) throw BadType{};
  for (auto m = it->begin(); m != it->end(); ++m) each(m.key(), m.value());
}

Wallpaper decodeWallpaper(const Json& v) {
  Wallpaper w;
  if (v.is_null()) return w;
  if (!v.is_object()) throw BadType{};
  getString(v, "light", w.light);
  getString(v, "dark", w.dark);
  getString(v, "anchor", w.anchor);
  getString(v, "fit", w.fit);
  getString(v, "scrim", w.scrim);
  getString(v, "effect", w.effect);
  return w;
}

// Checks types only; ranges and allowed values are left to parseThemeSkinManifest. Unparsable JSON
// and a wrongly typed field both give nullopt, so the caller has one message for the two. A
// missing schemaVersion stays 0, which the caller then refuses as unsupported.
std::optional<Manifest> decodeManifest(std::string_view bytes) {
  auto doc = ParseJson(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json& j = *doc;
  Manifest m;
  try {
    if (auto it = j.find("schemaVersion"); it != j.end() && !it->is_null()) {
      auto n = it->is_number_integer() ? json::Integer<int64_t>(*it) : std::nullopt;
      if (!n) throw BadType{};
      m.schemaVersion = *n;
    }
    getString(j, "id", m.id);
    getString(j, "name", m.name);
    getString(j, "description", m.description);
    getString(j, "version", m.version);
    getString(j, "author", m.author);
    getString(j, "license", m.license);
    if (auto it = j.find("appearance"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) throw BadType{};
      getString(*it, "light", m.appearance.light);
      getString(*it, "dark", m.appearance.dark);
    }
    getString(j, "preview", m.preview);
    getString(j, "wallpaper", m.wallpaper);
    getObject<Wallpaper>(j, "wallpapers",
                         [&](const std::string& k, const Json& v) { m.wallpapers[k] = decodeWallpaper(v); });
    getObject<std::string>(j, "i18n", [&](const std::string& k, const Json& v) {
      // A null path is kept as "" so that the key survives, and parseThemeSkinManifest then
      // refuses it as a missing path.
      if (v.is_null()) {
        m.i18n[k] = "";
        return;
      }
      if (!v.is_string()) throw BadType{};
      m.i18n[k] = v.get<std::string>();
    });
  } catch (const BadType&) {
    return std::nullopt;
  }
  return m;
}

}  // namespace

// Keeps the cause's code, so callers can still test for it after the text has changed.
Error wrapText(std::string prefix, const Error& cause) {
  return Error(std::move(prefix) + cause.Message(), cause.Code());
}

const std::vector<std::string>& themeSkinRegions() {
  static const std::vector<std::string> v{"canvas", "chrome", "sidebar", "panel"};
  return v;
}
// A token file must hold each of these names; parseThemeSkinTokens refuses it otherwise.
const std::vector<std::string>& themeSkinRequiredTokens() {
  static const std::vector<std::string> v{"canvas",  "surface", "surfaceSecondary", "overlay1", "overlay2",
                                          "border1", "border2", "border3",          "text",     "text2",
                                          "text3",   "text4"};
  return v;
}
// These may be left out of a token file. A name in neither list is an error, so a new token must
// be added to one of them before skins can use it.
const std::vector<std::string>& themeSkinOptionalTokens() {
  static const std::vector<std::string> v{"brand", "brandHover", "brandActive", "brandSoft", "brandBorder",
                                          "info",  "success",    "danger",      "warning"};
  return v;
}

// The alphabet has no slash, so an id is always a single path segment, and the first-character
// rule shuts out "." and "..", as well as a leading dash. The length test comes first, which makes
// id[0] valid. "kyn.nord" passes; "Kyn.nord" and "-ab" do not.
bool isThemeSkinID(std::string_view id) {
  if (id.size() < 3 || id.size() > 128) return false;
  auto alnum = [](char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); };
  if (!alnum(id[0])) return false;
  return std::all_of(id.begin() + 1, id.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

bool isStrictSemver(std::string_view v) {
  std::string_view build, pre;
  // The build part is cut off first because it may contain a dash itself: in "1.0.0+a-b" the dash
  // does not start a pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) {
    build = v.substr(plus + 1);
    v = v.substr(0, plus);
    for (auto part : splitDots(build))
      if (!identChars(part)) return false;
  }
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    v = v.substr(0, dash);
    for (auto part : splitDots(pre)) {
      if (!identChars(part)) return false;
      // A pre-release part made of digits may not have a leading zero, but a build part may:
      // "1.0.0-01" is refused and "1.0.0+01" passes.
      if (std::all_of(part.begin(), part.end(), isDigit) && !numericPart(part)) return false;
    }
  }
  auto core = splitDots(v);
  return core.size() == 3 && std::all_of(core.begin(), core.end(), numericPart);
}

// Cutting to the last segment first keeps a dot in a folder name from counting: "a.png/readme" has
// no extension. Case is ignored, so "A.PNG" passes.
bool allowedThemeSkinExtension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = AsciiLower(base.substr(dot));
  return ext == ".json" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Turns an archive entry name into a FileMap key, or refuses it. Backslashes become slashes before
// anything else, so "..\x.png" is seen as "../x.png" and caught with the other paths that climb
// out. Absolute paths, a drive prefix such as "C:", embedded NUL characters and names that reduce
// to the folder itself are refused too.
Result<std::string> safeThemeSkinEntryName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  s = Trim(s);
  if (s.empty() || s.front() == '/') return Fail("皮肤包含非法路径条目");
  std::string c = CleanPath(s);
  if (c == "." || c == ".." || c.starts_with("../") || c.find('\0') != std::string::npos ||
      (c.size() >= 2 && c[1] == ':'))
    return Fail("皮肤包含非法路径条目：" + std::string(name));
  return c;
}

// Accepts "transparent", a hex colour of 3, 4, 6 or 8 digits, or one rgb, rgba, hsl or hsla call.
// Keywords and function names must be lower case, while hex digits may be either.
bool validateThemeSkinColorLiteral(std::string_view v) {
  if (v.size() > 64) return false;
  if (v == "transparent") return true;
  if (!v.empty() && v.front() == '#') {
    auto hex = v.substr(1);
    size_t n = hex.size();
    return (n == 3 || n == 4 || n == 6 || n == 8) && std::all_of(hex.begin(), hex.end(), isHex);
  }
  size_t open = v.find('(');
  // An empty text leaves here, before back() would be called on it.
  if (open == std::string_view::npos || v.back() != ')') return false;
  auto fn = v.substr(0, open);
  if (fn != "rgb" && fn != "rgba" && fn != "hsl" && fn != "hsla") return false;
  auto args = v.substr(open + 1, v.size() - open - 2);
  if (args.empty()) return false;
  // Arguments are judged by character only, not by count or range. Letters, quotes, semicolons and
  // further brackets cannot appear, so "rgb(1 2 3 / 50%)" passes while "hsl(120deg 50% 50%)" and
  // anything containing var() or url() fail.
  return std::all_of(args.begin(), args.end(), [](char c) {
    return isSpaceRe(c) || isDigit(c) || c == '-' || c == '.' || c == ',' || c == '%' || c == '/';
  });
}

// A path has to equal its own normalised form, because parseThemeSkinFiles looks it up unchanged
// among normalised keys: "a\b.png" would be stored as "a/b.png" and never found. A blank path is
// an error only when required is set. The label just names the field in messages.
Status validateThemeSkinRelPath(std::string_view path, std::string_view label, bool required) {
  std::string l(label);
  if (TrimSpace(path).empty()) {
    if (required) return Fail("清单缺少" + l + "路径");
    return Ok();
  }
  if (Trim(path) != path) return Fail(l + "路径包含首尾空白");
  auto safe = safeThemeSkinEntryName(path);
  if (!safe || *safe != path) return Fail(l + "路径不合法：" + std::string(path));
  // Stricter than the climb check above: this also refuses two dots inside a name, as in
  // "a..b.png".
  if (path.find("..") != std::string_view::npos) return Fail(l + "路径不允许包含 ..");
  return Ok();
}

Status validateThemeSkinWallpapers(const std::map<std::string, Wallpaper>& wallpapers) {
  for (const auto& [region, w] : wallpapers) {
    if (!contains(themeSkinRegions(), region))
      return Fail("wallpapers 含未知区域 " + Quote(region) + "（支持 " + joinSlash(themeSkinRegions()) + "）");
    if (!w.effect.empty() && !contains(effects(), w.effect))
      return Fail("wallpapers." + region + ".effect 取值非法：" + Quote(w.effect) + "（支持 " + joinSlash(effects()) +
                  "）");
    // An effect can stand alone without an image, but an entry with only an anchor, fit or scrim
    // has nothing to act on and is refused.
    if (w.light.empty() && w.dark.empty() && w.effect.empty())
      return Fail("wallpapers." + region + " 至少要声明 light/dark 之一或 effect");
    KYN_TRY(validateThemeSkinRelPath(w.light, "wallpapers." + region + ".light 文件", false));
    KYN_TRY(validateThemeSkinRelPath(w.dark, "wallpapers." + region + ".dark 文件", false));
    if (!w.anchor.empty() && !contains(anchors(), w.anchor))
      return Fail("wallpapers." + region + ".anchor 取值非法：" + Quote(w.anchor));
    if (!w.fit.empty() && !contains(fits(), w.fit))
      return Fail("wallpapers." + region + ".fit 取值非法：" + Quote(w.fit) + "（支持 cover/contain/auto）");
    // Trimmed for the test alone; the manifest keeps the text as written.
    if (!TrimSpace(w.scrim).empty() && !validateThemeSkinColorLiteral(TrimSpace(w.scrim)))
      return Fail("wallpapers." + region + ".scrim 不是合法纯色：" + w.scrim);
  }
  return Ok();
}

// Decodes and then checks field by field; the texts of name, description and author are stored
// trimmed.
Result<Manifest> parseThemeSkinManifest(std::string_view bytes) {
  auto decoded = decodeManifest(bytes);
  if (!decoded) return Fail("theme.json 不是合法 JSON");
  Manifest m = std::move(*decoded);
  if (m.schemaVersion != 1 && m.schemaVersion != 2)
    return Fail("不支持的皮肤协议版本：" + std::to_string(m.schemaVersion) + "（本应用支持 1、2）");
  if (!isThemeSkinID(m.id)) return Fail("皮肤 id 不合法（3-128 位小写字母/数字/./-，不以 . 或 - 开头）");
  if (!isStrictSemver(m.version)) return Fail("皮肤版本必须是严格 semver（如 1.0.0）");
  m.name = Trim(m.name);
  // Lengths are counted in characters after trimming, not bytes, so 64 Chinese characters fit
  // although they take 192 bytes in UTF-8.
  if (m.name.empty() || utf8::CountRunes(m.name) > 64) return Fail("皮肤名称必须为 1-64 个字符");
  m.description = Trim(m.description);
  if (utf8::CountRunes(m.description) > 256) return Fail("皮肤描述超过 256 个字符");
  m.author = Trim(m.author);
  if (utf8::CountRunes(m.author) > 64) return Fail("作者名超过 64 个字符");
  KYN_TRY(validateThemeSkinRelPath(m.appearance.light, "浅色 token 文件", true));
  KYN_TRY(validateThemeSkinRelPath(m.appearance.dark, "深色 token 文件", false));
  KYN_TRY(validateThemeSkinRelPath(m.preview, "preview 文件", false));
  // The two schemas exclude each other's field: version 1 has the single wallpaper, version 2 the
  // map by region. Code after this point can therefore choose by schemaVersion alone.
  if (m.schemaVersion == 2) {
    if (!m.wallpaper.empty()) return Fail("schemaVersion 2 请用 wallpapers 取代 wallpaper（v1 单图字段已废弃）");
    KYN_TRY(validateThemeSkinWallpapers(m.wallpapers));
  } else {
    if (!m.wallpapers.empty()) return Fail("schemaVersion 1 不支持 wallpapers，请把 schemaVersion 升为 2");
    KYN_TRY(validateThemeSkinRelPath(m.wallpaper, "wallpaper 文件", false));
  }
  for (const auto& [key, path] : m.i18n) {
    if (TrimSpace(key).empty()) return Fail("i18n 语言键不能为空");
    KYN_TRY(validateThemeSkinRelPath(path, "i18n 文件", true));
  }
  return m;
}

// Reads a flat object of name to colour and returns the values trimmed. An empty file gets its own
// message before JSON parsing is tried.
Result<TokenMap> parseThemeSkinTokens(std::string_view bytes, std::string_view label) {
  std::string l(label);
  if (bytes.empty()) return Fail("缺少" + l + " token 文件");
  auto doc = ParseJson(bytes);
  bool flat = doc && doc->is_object();
  if (flat)
    for (const auto& v : *doc)
      if (!v.is_string() && !v.is_null()) flat = false;
  if (!flat) return Fail(l + " token 文件必须是扁平的「键→颜色」JSON 对象");
  TokenMap out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& name = it.key();
    if (!contains(themeSkinRequiredTokens(), name) && !contains(themeSkinOptionalTokens(), name))
      return Fail(l + " token 含未知键 " + Quote(name) + "（请对照皮肤协议白名单）");
    // A null passes the shape test above and becomes "", which the colour check refuses; that way
    // the error names the key instead of the whole file.
    std::string value = it->is_string() ? Trim(it->get<std::string>()) : std::string();
    if (!validateThemeSkinColorLiteral(value)) return Fail(l + " token " + Quote(name) + " 的值不是合法纯色：" + value);
    out[name] = std::move(value);
  }
  for (const auto& name : themeSkinRequiredTokens())
    if (!out.contains(name)) return Fail(l + " token 缺少必填键 " + Quote(name));
  return out;
}

// Looks at leading bytes only and ignores the file name, so a JPEG stored as "a.png" is accepted.
// It does not decode the image.
Status validateThemeSkinImageMagic(std::string_view b) {
  static constexpr std::string_view png("\x89PNG\r\n\x1a\n", 8);
  if (b.starts_with(png)) return Ok();
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF)
    return Ok();
  // Bytes 4 to 7 hold the RIFF size, which differs per file, so they are skipped.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Ok();
  return Fail("不是合法的 png/jpg/webp 图片");
}

// Lists the declared wallpapers in region order, light before dark, whatever order the manifest
// used. A path used twice is listed twice.
std::vector<std::string> themeSkinWallpaperPaths(const Manifest& m) {
  std::vector<std::string> out;
  if (m.schemaVersion >= 2) {
    for (const auto& region : themeSkinRegions()) {
      auto it = m.wallpapers.find(region);
      if (it == m.wallpapers.end()) continue;
      if (!it->second.light.empty()) out.push_back(it->second.light);
      if (!it->second.dark.empty()) out.push_back(it->second.dark);
    }
  } else if (!m.wallpaper.empty()) {
    out.push_back(m.wallpaper);
  }
  return out;
}

// The common end of both readers. It takes the map by value so the contents can be moved into the
// result at the end without copying.
Result<ParsedSkin> parseThemeSkinFiles(FileMap files) {
  auto manifestIt = files.find("theme.json");
  if (manifestIt == files.end()) return Fail("皮肤包缺少 theme.json 清单");
  Manifest m = KYN_TRY(parseThemeSkinManifest(manifestIt->second));
  std::vector<std::string> declared{m.appearance.light, m.appearance.dark, m.preview};
  for (auto& p : themeSkinWallpaperPaths(m)) declared.push_back(std::move(p));
  for (const auto& [key, path] : m.i18n) declared.push_back(path);
  // This must come before the files[...] lookups below: operator[] would add an empty entry for a
  // missing path instead of failing.
  for (const auto& p : declared)
    if (!p.empty() && !files.contains(p)) return Fail("清单声明的文件不在包内：" + p);
  ParsedSkin out;
  out.tokensLight = KYN_TRY(parseThemeSkinTokens(files[m.appearance.light], "浅色"));
  if (!m.appearance.dark.empty()) out.tokensDark = KYN_TRY(parseThemeSkinTokens(files[m.appearance.dark], "深色"));
  if (!m.preview.empty())
    if (auto st = validateThemeSkinImageMagic(files[m.preview]); !st)
      return Fail(wrapText("预览图 " + m.preview + "：", st.error()));
  for (const auto& p : themeSkinWallpaperPaths(m))
    if (auto st = validateThemeSkinImageMagic(files[p]); !st) return Fail(wrapText("壁纸 " + p + "：", st.error()));
  // Moved last, since the checks above still read m and files.
  out.manifest = std::move(m);
  out.files = std::move(files);
  return out;
}

Result<ParsedSkin> parseThemeSkinPackage(std::string_view data) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 means libzip does not take over the buffer, so data has to stay alive until z is closed
  // at return.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  zip_t* raw = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!raw) {
    // An opened archive owns its source, but after a failed open the source is still ours to free.
    if (src) zip_source_free(src);
    return Fail("皮肤包不是有效的 zip 文件");
  }
  std::unique_ptr<zip_t, ZipCloser> z(raw);
  zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0) return Fail("皮肤包不是有效的 zip 文件");
  // Folder entries count toward this limit as well, although the loop skips them.
  if (static_cast<size_t>(count) > kMaxArchiveEntries)
    return Fail("皮肤包条目数超上限（" + std::to_string(kMaxArchiveEntries) + "）");
  FileMap files;
  int64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* rawName = zip_get_name(raw, i, ZIP_FL_ENC_RAW);
    std::string entryName = rawName ? rawName : "";
    if (zipEntryIsDir(raw, i, entryName)) continue;
    std::string name = KYN_TRY(safeThemeSkinEntryName(entryName));
    if (!allowedThemeSkinExtension(name))
      return Fail("皮肤包含不允许的文件类型：" + name + "（皮肤包只允许 JSON 与图片）");
    zip_stat_t st;
    zip_stat_init(&st);
    // The size stated in the archive allows an early refusal without unpacking. It may be absent
    // or wrong, so the unpacked size is checked again below.
    if (zip_stat_index(raw, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > static_cast<zip_uint64_t>(kMaxFileBytes))
      return Fail("皮肤包单文件超上限（" + name + "）");
    auto content = readThemeSkinEntry(raw, i);
    if (!content) return Fail(wrapText("读取皮肤文件 " + name + " 失败：", content.error()));
    if (static_cast<int64_t>(content->size()) > kMaxFileBytes) return Fail("皮肤包单文件超上限（" + name + "）");
    total += static_cast<int64_t>(content->size());
    if (total > kMaxPackageBytes) return Fail("皮肤包总大小超上限（20MB）");
    // Names that normalise alike, such as "a\b.png" and "a/b.png", share one key: the later
    // content stays, while both have counted toward total.
    files[name] = std::move(*content);
  }
  return parseThemeSkinFiles(std::move(files));
}

Result<ParsedSkin> parseThemeSkinDir(const std::string& dir) {
  struct stat sb {};
  // stat follows links, so the chosen folder may itself be a link; links are skipped only below
  // it, in walkDir.
  if (stat(dir.c_str(), &sb) != 0)
    return Fail(wrapText("皮肤文件夹不存在：", Error("stat " + dir + ": " + std::strerror(errno))));
  if (!S_ISDIR(sb.st_mode)) return Fail("皮肤路径不是文件夹");
  FileMap files;
  int64_t total = 0;
  KYN_TRY(walkDir(dir, "", files, total));
  return parseThemeSkinFiles(std::move(files));
}

}  // namespace kyn::skins
