#include "app/settings/settings_documents.h"

#include <filesystem>

#include "app/core/bridge_shared.h"
#include "app/core/channel.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "app/workspace/workspace_selection.h"
#include "base/files.h"
#include "base/utf8.h"

namespace kyn::app {

namespace {

bool isJSONSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  return i;
}

// End of the string token starting at `i` (which holds the opening quote).
size_t stringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// End of the value starting at `i`; the text is known to be valid JSON.
size_t valueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isJSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

void newline(std::string& out, int depth) {
  out += '\n';
  if (depth > 0) out.append(static_cast<size_t>(depth) * 2, ' ');
}

constexpr const char* kLegacyWorkspaceKeys[] = {"auto_context", "max_inject_kb", "watch_debounce_ms",
                                                "poll_interval_sec", "plan_prompt_style"};
constexpr const char* kReplyStyles[] = {"cute", "gentle", "concise", "detailed", "humorous", "professional"};

// The app's own members are flat records; a value nested deeper than this is not one of
// them and is read as a wrong value (it stays in the document as it is).
constexpr size_t kOwnValueDepthLimit = 16;

std::optional<Json> decodeRaw(const JSONDocument& doc, const std::string& key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (JsonNestedDeeperThan(it->second, kOwnValueDepthLimit)) return std::nullopt;
  auto parsed = ParseJson(it->second);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Json personaDocument(const GUISettingsPersonaState& p) {
  return Json{{"reply_style", p.replyStyle},
              {"instructions", p.instructions},
              {"user_name", p.userName},
              {"assistant_name", p.assistantName},
              {"description", p.description}};
}

}  // namespace

Result<GUIStoragePaths> decodeStoragePathsOf(const JSONDocument& doc) {
  GUIStoragePaths out;
  auto raw = decodeRaw(doc, "gui_storage_paths");
  if (!raw) return out;
  if (Status st = decodeStoragePaths(Json{{"gui_storage_paths", *raw}}, out); !st)
    return Fail(st.error().Wrap("decode gui_storage_paths").WithCode(kDocumentInvalidValue));
  return out;
}

std::string indentJSON(std::string_view raw, int depth) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  // Levels opened past the indentation limit are laid out compact: the output stays
  // within a constant times the input however deep the value is nested.
  int open = 0;
  auto laidOut = [&] { return open <= kIndentDepthLimit; };
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (isJSONSpace(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      size_t end = stringEnd(raw, i);
      out.append(raw.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      size_t next = skipSpace(raw, i + 1);
      out += c;
      if (next < raw.size() && raw[next] == close) {
        out += close;
        i = next + 1;
        continue;
      }
      ++open;
      ++depth;
      if (laidOut()) newline(out, depth);
      i = next;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      if (laidOut()) newline(out, depth);
      --open;
      out += c;
      ++i;
      continue;
    }
    if (c == ',') {
      out += ',';
      if (laidOut()) newline(out, depth);
      ++i;
      continue;
    }
    if (c == ':') {
      out += laidOut() ? ": " : ":";
      ++i;
      continue;
    }
    size_t end = valueEnd(raw, i);
    if (end == i) end = i + 1;  // a stray byte: kept, never looped on
    out.append(raw.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string encodeJSONDocument(const JSONDocument& doc) {
  if (doc.empty()) return "{}\n";
  // Each member's text goes out as it is held: as read for a kept member, laid out by
  // setJSONValue for a changed one. Nothing is indented again, so the output is the
  // size of its members.
  size_t size = 4;
  for (const auto& [key, raw] : doc) size += key.size() + raw.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, raw] : doc) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ": ";
    out += raw;
  }
  out += "\n}\n";
  return out;
}

Result<JSONDocument> parseJSONDocument(std::string_view text, const std::string& name) {
  JSONDocument doc;
  // Editors may write a byte-order mark before the text; the document starts after it.
  std::string_view s = utf8::SkipBOM(text);
  if (trimSpace(s).empty()) return doc;
  auto parsed = ParseJson(s);
  if (!parsed) return Fail(parsed.error().Wrap("decode " + name).WithCode(kDocumentInvalidJSON));
  if (parsed->is_null()) return doc;
  if (!parsed->is_object()) return Fail(Error("decode " + name + ": not a JSON object", kDocumentNotObject));
  // A valid JSON object: walk its members and keep each value's own text. Every step is
  // checked all the same, so that no text can make the walk read past its end or throw.
  auto broken = [&] { return Fail(Error("decode " + name + ": unexpected layout", kDocumentInvalidJSON)); };
  size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return broken();
  ++i;
  while (true) {
    i = skipSpace(s, i);
    if (i >= s.size()) return broken();
    if (s[i] == '}') break;
    if (s[i] == ',') {
      ++i;
      continue;
    }
    if (s[i] != '"') return broken();
    size_t keyEnd = stringEnd(s, i);
    auto key = ParseJson(s.substr(i, keyEnd - i));
    if (!key || !key->is_string()) return broken();
    i = skipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':') return broken();
    i = skipSpace(s, i + 1);
    if (i >= s.size()) return broken();
    size_t end = valueEnd(s, i);
    if (end <= i) return broken();
    doc[key->get_ref<const std::string&>()] = std::string(s.substr(i, end - i));  // a repeated key: the last one wins
    i = end;
  }
  return doc;
}

Result<JSONDocument> loadJSONDocument(const std::string& path) {
  auto text = ReadFile(path, kSettingsDocumentLimit);
  if (!text) {
    if (errors::FindCode(text.error(), kFileNotFound)) return JSONDocument{};
    return Fail(text.error());
  }
  try {
    return parseJSONDocument(*text, path);
  } catch (const std::exception& e) {  // memory; nothing else is thrown on the way
    return Fail("decode " + path + ": " + e.what());
  }
}

Result<StagedFile> stageJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) KYN_TRY(MakeDirs(dir, 0755));
  return StageFile(path, encodeJSONDocument(doc), newFileMode);
}

Status writeJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode) {
  StagedFile staged = KYN_TRY(stageJSONDocument(path, doc, newFileMode));
  return staged.Commit();
}

void setJSONValue(JSONDocument& doc, const std::string& key, const Json& value) {
  // Laid out as a member of the document: two spaces a level, the member's at one.
  doc[key] = indentJSON(value.dump(-1, ' ', false, Json::error_handler_t::replace), 1);
}

void setJSONValueOrDeleteEmptyString(JSONDocument& doc, const std::string& key, const std::string& value) {
  if (trimSpace(value).empty()) {
    doc.erase(key);
    return;
  }
  setJSONValue(doc, key, Json(value));
}

std::string loadJSONString(const JSONDocument& doc, const std::string& key, const std::string& fallback) {
  auto v = decodeRaw(doc, key);
  if (!v || !v->is_string()) return fallback;
  std::string s = trimSpace(v->get<std::string>());
  return s.empty() ? fallback : s;
}

bool loadJSONBool(const JSONDocument& doc, const std::string& key, bool fallback) {
  auto v = decodeRaw(doc, key);
  if (!v) return fallback;
  if (v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  return fallback;
}

int64_t loadJSONInt(const JSONDocument& doc, const std::string& key, int64_t fallback) {
  auto v = decodeRaw(doc, key);
  if (!v || !v->is_number_integer()) return fallback;
  int64_t n = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
  return n > 0 ? n : fallback;
}

std::string NormalizeRunningMessageMode(std::string_view mode) {
  std::string m = toLowerASCII(trimSpace(mode));
  return (m == "steer" || m == "引导") ? "steer" : "queue";
}

std::string normalizeGUILanguageValue(std::string_view value, const std::string& fallback) {
  std::string v = toLowerASCII(trimSpace(value));
  if (v == "auto" || v == "system") return "auto";
  if (v.starts_with("en")) return "en";
  if (v.starts_with("zh")) return "zh";
  return fallback;
}

std::pair<std::string, std::string> normalizeGUISettingsDefaults(std::string_view language, std::string_view theme) {
  std::string lang = trimSpace(language);
  if (lang.empty()) lang = "zh";
  std::string th = trimSpace(theme);
  if (th.empty()) th = "system";
  return {normalizeGUILanguageValue(lang, "zh"), th};
}

void to_json(Json& j, const GUISettingsPersonaState& p) {
  j = Json{{"replyStyle", p.replyStyle},
           {"instructions", p.instructions},
           {"userName", p.userName},
           {"assistantName", p.assistantName},
           {"description", p.description}};
}

void from_json(const Json& j, GUISettingsPersonaState& p) {
  p = {};
  p.replyStyle.clear();
  json::Get(j, "replyStyle", p.replyStyle);
  json::Get(j, "instructions", p.instructions);
  json::Get(j, "userName", p.userName);
  json::Get(j, "assistantName", p.assistantName);
  json::Get(j, "description", p.description);
}

GUISettingsPersonaState normalizeGUIPersona(GUISettingsPersonaState p) {
  std::string style = toLowerASCII(trimSpace(p.replyStyle));
  p.replyStyle = "concise";
  for (const char* known : kReplyStyles)
    if (style == known) p.replyStyle = style;
  if (utf8::CountRunes(p.instructions) > kPersonaInstructionsMax)
    p.instructions = std::string(utf8::TruncateRunes(p.instructions, kPersonaInstructionsMax));
  p.instructions = trimSpace(p.instructions);
  p.userName = trimSpace(p.userName);
  p.assistantName = trimSpace(p.assistantName);
  p.description = trimSpace(p.description);
  return p;
}

GUISettingsPersonaState decodeGlobalPersona(const JSONDocument& doc) {
  auto v = decodeRaw(doc, "persona");
  GUISettingsPersonaState p;
  if (!v || !v->is_object()) return p;
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = v->find(key);
    if (it == v->end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  GUISettingsPersonaState read;
  read.replyStyle.clear();
  if (!text("reply_style", read.replyStyle) || !text("instructions", read.instructions) ||
      !text("user_name", read.userName) || !text("assistant_name", read.assistantName) ||
      !text("description", read.description))
    return p;
  return normalizeGUIPersona(read);
}

WorkspaceSettings decodeWorkspaceSettings(const JSONDocument& doc, const std::string& themeDefault) {
  WorkspaceSettings w;
  w.Theme = loadJSONString(doc, "theme", themeDefault);
  w.DiffTheme = loadJSONString(doc, "diff_theme", "github");
  w.SandboxMode = NormalizeSandboxMode(loadJSONString(doc, "sandbox_mode", "workspace-write"));
  w.DesktopNotifications = loadJSONBool(doc, "desktop_notifications", true);
  w.GitCommitReminder = loadJSONBool(doc, "git_commit_reminder", true);
  w.GitCommitMarker = loadJSONBool(doc, "git_commit_marker", true);
  w.StayInTray = loadJSONBool(doc, "stay_in_tray", true);
  w.UseMemory = loadJSONBool(doc, "use_memory", true);
  w.PromptTimeoutSecs = loadJSONInt(doc, "prompt_timeout_secs", 0);
  w.RunningMessageMode = NormalizeRunningMessageMode(loadJSONString(doc, "running_message_mode", "queue"));
  w.Trusted = loadJSONBool(doc, "trusted", false);
  w.TrustedAt = loadJSONString(doc, "trusted_at", "");
  return w;
}

GUISettingsInput normalizeGUISettingsInput(GUISettingsInput in, const std::string& languageDefault,
                                           const std::string& themeDefault) {
  in.Language = normalizeGUILanguageValue(in.Language, languageDefault);
  in.Theme = trimSpace(in.Theme);
  if (in.Theme.empty()) in.Theme = themeDefault;
  in.DiffTheme = trimSpace(in.DiffTheme);
  if (in.DiffTheme.empty()) in.DiffTheme = "github";
  in.SandboxMode = NormalizeSandboxMode(in.SandboxMode);
  in.NoProjectWorkspace = trimSpace(in.NoProjectWorkspace);
  in.DefaultOpenApp = trimSpace(in.DefaultOpenApp);
  return in;
}

std::string ResolveWorkspaceSettingsPath(std::string_view workspace) {
  std::string ws = trimSpace(workspace);
  if (!ws.empty()) return joinPath(ws, ".kyn/settings.json");
  auto home = channelStateHomeDir();
  if (!home || trimSpace(*home).empty()) return ".kyn/settings.json";
  return joinPath(*home, ".kyn/settings.json");
}

std::string resolveGlobalConfigPath(std::string_view path) {
  std::string p = trimSpace(path);
  return p.empty() ? configPath() : p;
}

namespace {

// The global document's part of the snapshot; an undecodable storage member is reported
// after everything else has been read.
Status decodeGlobalSettings(const JSONDocument& global, const std::string& languageDefault, GUISettingsSnapshot& s) {
  std::string guiLanguage = loadJSONString(global, "gui_language", "");
  s.Language = guiLanguage.empty()
                   ? normalizeGUILanguageValue(loadJSONString(global, "language", languageDefault), languageDefault)
                   : normalizeGUILanguageValue(guiLanguage, languageDefault);
  s.SkinID = loadJSONString(global, "gui_theme_skin", "");
  s.LogDir = resolveLogDir(loadJSONString(global, "log_dir", ""));
  s.NoProjectWorkspace = loadJSONString(global, "no_project_workspace", "");
  s.DefaultOpenApp = loadJSONString(global, "default_open_app", "");
  s.Persona = decodeGlobalPersona(global);
  s.UpdateProxyEnabled = loadJSONBool(global, "update_proxy_enabled", false);
  s.UpdateProxyURL = loadJSONString(global, "update_proxy_url", "");
  s.StoragePaths = KYN_TRY(decodeStoragePathsOf(global));
  return Ok();
}

}  // namespace

Result<GUISettingsSnapshot> LoadGUISettings(const std::string& configPathArg, const std::string& workspace,
                                            const std::string& languageDefault, const std::string& themeDefault) {
  std::string globalPath = resolveGlobalConfigPath(configPathArg);
  std::string workspacePath = ResolveWorkspaceSettingsPath(workspace);
  auto [lang, theme] = normalizeGUISettingsDefaults(languageDefault, themeDefault);
  JSONDocument global = KYN_TRY(loadJSONDocument(globalPath));
  JSONDocument local = KYN_TRY(loadJSONDocument(workspacePath));

  GUISettingsSnapshot s;
  KYN_TRY(decodeGlobalSettings(global, lang, s));
  s.GlobalConfigPath = globalPath;
  s.WorkspaceSettingsPath = workspacePath;
  s.Workspace = decodeWorkspaceSettings(local, theme);
  return s;
}

GUISettingsSnapshot LoadReadableGUISettings(const std::string& configPathArg, const std::string& workspace,
                                            const std::string& languageDefault, const std::string& themeDefault) {
  auto [lang, theme] = normalizeGUISettingsDefaults(languageDefault, themeDefault);
  GUISettingsSnapshot s;
  s.GlobalConfigPath = resolveGlobalConfigPath(configPathArg);
  s.WorkspaceSettingsPath = ResolveWorkspaceSettingsPath(workspace);
  s.Language = lang;
  s.LogDir = resolveLogDir("");
  s.Workspace = decodeWorkspaceSettings(JSONDocument{}, theme);
  if (auto global = loadJSONDocument(s.GlobalConfigPath)) (void)decodeGlobalSettings(*global, lang, s);
  if (auto local = loadJSONDocument(s.WorkspaceSettingsPath)) s.Workspace = decodeWorkspaceSettings(*local, theme);
  return s;
}

Result<GUISettingsSnapshot> SaveGUISettings(const std::string& configPathArg, const std::string& workspace,
                                            const std::string& languageDefault, const std::string& themeDefault,
                                            const GUISettingsInput& rawInput) {
  std::string globalPath = resolveGlobalConfigPath(configPathArg);
  std::string workspacePath = ResolveWorkspaceSettingsPath(workspace);
  auto [lang, theme] = normalizeGUISettingsDefaults(languageDefault, themeDefault);
  GUISettingsInput in = normalizeGUISettingsInput(rawInput, lang, theme);
  JSONDocument global = KYN_TRY(loadJSONDocument(globalPath));
  JSONDocument local = KYN_TRY(loadJSONDocument(workspacePath));

  if (in.StoragePaths) {
    GUIStoragePaths paths = *in.StoragePaths;
    KYN_TRY(normalizeStoragePaths(paths));
    KYN_TRY(validateStoragePaths(paths));
    setJSONValue(global, "gui_storage_paths", Json(paths));
  }
  setJSONValueOrDeleteEmptyString(global, "gui_theme_skin", trimSpace(in.SkinID));
  if (!in.AccountScoped) setJSONValue(global, "gui_language", in.Language);
  setJSONValueOrDeleteEmptyString(global, "log_dir", in.LogDir);
  setJSONValueOrDeleteEmptyString(global, "no_project_workspace", in.NoProjectWorkspace);
  setJSONValueOrDeleteEmptyString(global, "default_open_app", in.DefaultOpenApp);
  setJSONValue(global, "update_proxy_enabled", in.UpdateProxyEnabled);
  setJSONValueOrDeleteEmptyString(global, "update_proxy_url", in.UpdateProxyURL);
  setJSONValue(global, "persona", personaDocument(normalizeGUIPersona(in.Persona)));
  // The global document is kyn-core's whole configuration and may hold a proxy password.
  std::string globalDir = std::filesystem::path(globalPath).parent_path().string();
  if (!globalDir.empty()) KYN_TRY(MakeDirs(globalDir, 0700));
  // Both documents are written in full before either is put in place: a save that one of
  // them cannot take (a full disk, a read-only folder) changes neither.
  StagedFile globalFile = KYN_TRY(stageJSONDocument(globalPath, global, 0600));

  if (!in.AccountScoped) {
    setJSONValue(local, "theme", in.Theme);
    setJSONValue(local, "diff_theme", in.DiffTheme);
  }
  setJSONValue(local, "sandbox_mode", in.SandboxMode);
  setJSONValue(local, "desktop_notifications", in.DesktopNotifications);
  setJSONValue(local, "git_commit_reminder", in.GitCommitReminder);
  setJSONValue(local, "git_commit_marker", in.GitCommitMarker);
  setJSONValue(local, "running_message_mode", NormalizeRunningMessageMode(in.RunningMessageMode));
  setJSONValue(local, "stay_in_tray", in.StayInTray);
  setJSONValue(local, "use_memory", in.UseMemory);
  for (const char* key : kLegacyWorkspaceKeys) local.erase(key);
  setJSONValue(local, "prompt_timeout_secs", in.PromptTimeoutSecs);
  StagedFile localFile = KYN_TRY(stageJSONDocument(workspacePath, local, 0644));
  KYN_TRY(globalFile.Commit());
  KYN_TRY(localFile.Commit());

  return LoadGUISettings(configPathArg, workspace, languageDefault, themeDefault);
}

std::string ResolveNoProjectWorkspace(std::string_view configured) {
  std::string c = trimSpace(configured);
  if (!c.empty()) return cleanPath(c);
  return defaultWorkspacePathFromEnvironment();
}

std::string LoadNoProjectWorkspaceConfigured(const std::string& configPathArg) {
  auto doc = loadJSONDocument(resolveGlobalConfigPath(configPathArg));
  if (!doc) return "";
  return loadJSONString(*doc, "no_project_workspace", "");
}

}  // namespace kyn::app
