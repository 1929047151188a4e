/*
 * Converts the settings and the permission snapshot to and from JSON, member by member. Each key
 * appears once in to_json and once in from_json, and the two spellings have to match, or the value
 * is lost on a round trip. Keys without a line here are not carried over when a record is read and
 * written again. Values are passed on as they are, with no range or consistency checks at this
 * level.
 */
#include "coreapi/settings.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;
using json::PutOptional;

void to_json(Json& j, const Settings& v) {
  j = Json::object();
  PutOmitEmpty(j, "plan_prompt_style", v.PlanPromptStyle);
  PutOmitEmpty(j, "plan_bubble", v.PlanBubble);
  // Fields that can be unset go through PutOptional, the others through PutOmitEmpty, which judges
  // by the value itself. Keep a field on its own helper when adding or moving lines, since the two
  // decide differently what to leave out.
  PutOptional(j, "auto_context", v.AutoContext);
  PutOptional(j, "desktop_notifications", v.DesktopNotifications);
  PutOptional(j, "git_commit_reminder", v.GitCommitReminder);
  PutOmitEmpty(j, "max_inject_kb", v.MaxInjectKB);
  PutOmitEmpty(j, "watch_mode", v.WatchMode);
  PutOmitEmpty(j, "watch_debounce_ms", v.WatchDebounceMS);
  PutOmitEmpty(j, "poll_interval_sec", v.PollIntervalSec);
  PutOmitEmpty(j, "language", v.Language);
  PutOmitEmpty(j, "theme", v.Theme);
  PutOptional(j, "trusted", v.Trusted);
  PutOmitEmpty(j, "max_turn_tokens", v.MaxTurnTokens);
  PutOmitEmpty(j, "max_session_tokens", v.MaxSessionTokens);
  PutOmitEmpty(j, "mid_risk_confirm", v.MidRiskConfirm);
  PutOptional(j, "prompt_timeout_secs", v.PromptTimeoutSecs);
}

// Reads the same sixteen keys for both kinds of field; absence is normal here, because the writer
// leaves members out.
void from_json(const Json& j, Settings& v) {
  Get(j, "plan_prompt_style", v.PlanPromptStyle);
  Get(j, "plan_bubble", v.PlanBubble);
  Get(j, "auto_context", v.AutoContext);
  Get(j, "desktop_notifications", v.DesktopNotifications);
  Get(j, "git_commit_reminder", v.GitCommitReminder);
  Get(j, "max_inject_kb", v.MaxInjectKB);
  Get(j, "watch_mode", v.WatchMode);
  Get(j, "watch_debounce_ms", v.WatchDebounceMS);
  Get(j, "poll_interval_sec", v.PollIntervalSec);
  Get(j, "language", v.Language);
  Get(j, "theme", v.Theme);
  Get(j, "trusted", v.Trusted);
  Get(j, "max_turn_tokens", v.MaxTurnTokens);
  Get(j, "max_session_tokens", v.MaxSessionTokens);
  Get(j, "mid_risk_confirm", v.MidRiskConfirm);
  Get(j, "prompt_timeout_secs", v.PromptTimeoutSecs);
}

void to_json(Json& j, const PermissionSnapshot& v) {
  j = Json::object();
  PutOmitEmpty(j, "execution_mode", v.ExecutionMode);
  PutOmitEmpty(j, "access_mode", v.AccessMode);
  PutOmitEmpty(j, "approval_mode", v.ApprovalMode);
  PutOmitEmpty(j, "sandbox_mode", v.SandboxMode);
  // Written even when false, as is has_pending_diff below, so a reader sees an explicit answer.
  // The list of categories is written independently of this flag: with allow_all true, a non-empty
  // list still goes out.
  j["allow_all"] = v.AllowAll;
  PutOmitEmpty(j, "allowed_categories", v.AllowedCategories);
  j["has_pending_diff"] = v.HasPendingDiff;
  PutOmitEmpty(j, "pending_diff_path", v.PendingDiffPath);
  PutOmitEmpty(j, "last_authorization", v.LastAuthorization);
  PutOmitEmpty(j, "last_authorization_at", v.LastAuthorizationAt);
  PutOmitEmpty(j, "last_authorization_kind", v.LastAuthorizationKind);
  PutOmitEmpty(j, "last_authorization_note", v.LastAuthorizationNote);
  PutOmitEmpty(j, "last_authorization_target", v.LastAuthorizationTarget);
}

// Members are read independently: a pending_diff_path is taken over even if has_pending_diff is
// false, so code using the snapshot has to check the flag itself.
void from_json(const Json& j, PermissionSnapshot& v) {
  Get(j, "execution_mode", v.ExecutionMode);
  Get(j, "access_mode", v.AccessMode);
  Get(j, "approval_mode", v.ApprovalMode);
  Get(j, "sandbox_mode", v.SandboxMode);
  Get(j, "allow_all", v.AllowAll);
  Get(j, "allowed_categories", v.AllowedCategories);
  Get(j, "has_pending_diff", v.HasPendingDiff);
  Get(j, "pending_diff_path", v.PendingDiffPath);
  Get(j, "last_authorization", v.LastAuthorization);
  Get(j, "last_authorization_at", v.LastAuthorizationAt);
  Get(j, "last_authorization_kind", v.LastAuthorizationKind);
  Get(j, "last_authorization_note", v.LastAuthorizationNote);
  Get(j, "last_authorization_target", v.LastAuthorizationTarget);
}

}  // namespace kyn::coreapi
