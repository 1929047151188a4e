#include "app/settings/settings_documents.h"

#include <filesystem>

#include "app/core/bridge_shared.h"
#include "app/core/channel.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "base/files.h"
#include "base/utf8.h"

namespace kyn::app {

namespace {

constexpr const char* kLegacyWorkspaceKeys[] = {"auto_context", "max_inject_kb", "watch_debounce_ms",
                                                "poll_interval_sec", "plan_prompt_style"};
constexpr const char* kReplyStyles[] = {"cute", "gentle", "concise", "detailed", "humorous", "professional"};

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
  auto raw = loadJSONValue(doc, "gui_storage_paths");
  if (!raw) return out;
  if (Status st = decodeStoragePaths(Json{{"gui_storage_paths", *raw}}, out); !st)
    return Fail(st.error().Wrap("decode gui_storage_paths").WithCode(kDocumentInvalidValue));
  return out;
}

std::string NormalizeRunningMessageMode(std::string_view mode) {
  std::string m = toLowerASCII(trimSpace(mode));
  return (m == "steer" || m == "引导") ? "steer" : "queue";
}

std::pair<std::string, std::string> normalizeGUISettingsDefaults(std::string_view language, std::string_view theme) {
  std::string lang = trimSpace(language);
  if (lang.empty()) lang = "zh";
  std::string th = trimSpace(theme);
  if (th.empty()) th = "system";
  return {normalizeGUILanguageValue(lang, "zh"), th};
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
  auto v = loadJSONValue(doc, "persona");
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
  setJSONValueOrDeleteEmptyString(global, "gui_theme_skin", in.SkinID);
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

}  // namespace kyn::app
