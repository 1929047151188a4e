/*
 * Defines two plain value types and, for each, a table that ties its members to snake_case JSON
 * keys and says when a key is dropped. The tables carry the wire format; the structs hold no logic
 * beyond a member-wise comparison. A new member needs a matching line in its table to get a key,
 * and the omit rule chosen there decides whether zero or false can be told from unset.
 */
#pragma once
// kyn-core's settings document and permission snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"

namespace kyn::coreapi {

// Every member is left out when empty. Tri-state flags and the prompt time-out
// are unset when absent, which is not the same as false or zero.
struct Settings {
  std::string PlanPromptStyle;
  std::string PlanBubble;
  std::optional<bool> AutoContext;
  std::optional<bool> DesktopNotifications;
  std::optional<bool> GitCommitReminder;
  // Zero is the empty value here, so OmitEmpty drops it and the written document does not show
  // whether zero was chosen or nothing was set. The other plain integers below behave alike.
  int64_t MaxInjectKB = 0;
  std::string WatchMode;
  int64_t WatchDebounceMS = 0;
  int64_t PollIntervalSec = 0;
  std::string Language;
  std::string Theme;
  std::optional<bool> Trusted;
  int64_t MaxTurnTokens = 0;
  int64_t MaxSessionTokens = 0;
  // A plain bool under OmitEmpty: false leaves the key out, unlike the optional flags above, where
  // a stored false is still written.
  bool MidRiskConfirm = false;
  // Optional so that a chosen 0 is written as 0; a plain integer under OmitEmpty would lose it.
  std::optional<int64_t> PromptTimeoutSecs;

  // Unset and false differ here too: a Settings with AutoContext unset is unequal to one where it
  // holds false.
  bool operator==(const Settings&) const = default;
};
// OmitAbsent belongs with the optional members and OmitEmpty with the plain ones; giving an
// optional flag the wrong rule could blur unset and false.
KYN_RECORD_FIELDS(Settings, json::Field("plan_prompt_style", &Self::PlanPromptStyle, json::Emit::OmitEmpty),
                  json::Field("plan_bubble", &Self::PlanBubble, json::Emit::OmitEmpty),
                  json::Field("auto_context", &Self::AutoContext, json::Emit::OmitAbsent),
                  json::Field("desktop_notifications", &Self::DesktopNotifications, json::Emit::OmitAbsent),
                  json::Field("git_commit_reminder", &Self::GitCommitReminder, json::Emit::OmitAbsent),
                  json::Field("max_inject_kb", &Self::MaxInjectKB, json::Emit::OmitEmpty),
                  json::Field("watch_mode", &Self::WatchMode, json::Emit::OmitEmpty),
                  json::Field("watch_debounce_ms", &Self::WatchDebounceMS, json::Emit::OmitEmpty),
                  json::Field("poll_interval_sec", &Self::PollIntervalSec, json::Emit::OmitEmpty),
                  json::Field("language", &Self::Language, json::Emit::OmitEmpty),
                  json::Field("theme", &Self::Theme, json::Emit::OmitEmpty),
                  json::Field("trusted", &Self::Trusted, json::Emit::OmitAbsent),
                  json::Field("max_turn_tokens", &Self::MaxTurnTokens, json::Emit::OmitEmpty),
                  json::Field("max_session_tokens", &Self::MaxSessionTokens, json::Emit::OmitEmpty),
                  json::Field("mid_risk_confirm", &Self::MidRiskConfirm, json::Emit::OmitEmpty),
                  json::Field("prompt_timeout_secs", &Self::PromptTimeoutSecs, json::Emit::OmitAbsent));

// allow_all and has_pending_diff carry no omit rule, so false is written out, while the text
// members and the category list disappear when empty. A reader must therefore accept that those
// keys can be missing.
struct PermissionSnapshot {
  std::string ExecutionMode;  // omit
  std::string AccessMode;     // omit
  std::string ApprovalMode;   // omit
  std::string SandboxMode;    // omit
  bool AllowAll = false;
  std::vector<std::string> AllowedCategories;  // omit
  bool HasPendingDiff = false;
  std::string PendingDiffPath;          // omit
  std::string LastAuthorization;        // omit
  std::string LastAuthorizationAt;      // omit
  std::string LastAuthorizationKind;    // omit
  std::string LastAuthorizationNote;    // omit
  std::string LastAuthorizationTarget;  // omit

  bool operator==(const PermissionSnapshot&) const = default;
};
KYN_RECORD_FIELDS(PermissionSnapshot, json::Field("execution_mode", &Self::ExecutionMode, json::Emit::OmitEmpty),
                  json::Field("access_mode", &Self::AccessMode, json::Emit::OmitEmpty),
                  json::Field("approval_mode", &Self::ApprovalMode, json::Emit::OmitEmpty),
                  json::Field("sandbox_mode", &Self::SandboxMode, json::Emit::OmitEmpty),
                  json::Field("allow_all", &Self::AllowAll),
                  json::Field("allowed_categories", &Self::AllowedCategories, json::Emit::OmitEmpty),
                  json::Field("has_pending_diff", &Self::HasPendingDiff),
                  json::Field("pending_diff_path", &Self::PendingDiffPath, json::Emit::OmitEmpty),
                  json::Field("last_authorization", &Self::LastAuthorization, json::Emit::OmitEmpty),
                  json::Field("last_authorization_at", &Self::LastAuthorizationAt, json::Emit::OmitEmpty),
                  json::Field("last_authorization_kind", &Self::LastAuthorizationKind, json::Emit::OmitEmpty),
                  json::Field("last_authorization_note", &Self::LastAuthorizationNote, json::Emit::OmitEmpty),
                  json::Field("last_authorization_target", &Self::LastAuthorizationTarget, json::Emit::OmitEmpty));

}  // namespace kyn::coreapi
