/*
 * Defines the plain records that make up one picture of the runtime: workspaces, sessions, tasks,
 * agents and messages, gathered in StateSnapshot. Each struct is followed by a field table that
 * ties a JSON key to a member and says when the key may be left out. A new member needs an entry
 * in that table to be covered by it, while the defaulted equality takes it in by itself. The
 * records hold values only, and links between them are plain id or path strings that nothing here
 * checks.
 */
#pragma once
// kyn-core's runtime snapshot ("state/snapshot") and its parts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "base/record_members.h"
#include "base/time.h"
#include "coreapi/session_message.h"

namespace kyn::coreapi {

// SessionCount is a number of its own, not derived from any list, and CurrentSessionID is a plain
// id, so code that changes sessions has to keep both in step.
struct WorkspaceSnapshot {
  std::string Path;  // "path"
  std::string Name;  // "name", omit
  bool Trusted = false;
  bool Active = false;
  int64_t SessionCount = 0;      // "session_count"
  std::string CurrentSessionID;  // "current_session_id", omit

  bool operator==(const WorkspaceSnapshot&) const = default;
};
// The table comes after the struct because taking &Self::Path needs the complete type. Name and
// CurrentSessionID may be left out when empty; the flags and the count have no such rule, so false
// and 0 are still listed.
KYN_RECORD_FIELDS(WorkspaceSnapshot, json::Field("path", &Self::Path),
                  json::Field("name", &Self::Name, json::Emit::OmitEmpty), json::Field("trusted", &Self::Trusted),
                  json::Field("active", &Self::Active), json::Field("session_count", &Self::SessionCount),
                  json::Field("current_session_id", &Self::CurrentSessionID, json::Emit::OmitEmpty));

// WorkspacePath is the textual link to a workspace. Running, NeedsAttention and Active are
// separate flags, and the type does not stop several from being set at once.
struct SessionSnapshot {
  std::string ID;
  std::string WorkspacePath;  // omit
  std::string Title;          // omit
  std::string Preview;        // omit
  std::string Source;         // omit: label of the client that created it
  bool Archived = false;      // omit
  kyn::Time UpdatedAt;
  bool Running = false;
  bool NeedsAttention = false;
  int64_t MessageCount = 0;
  int64_t PendingPrompts = 0;
  bool Active = false;

  bool operator==(const SessionSnapshot&) const = default;
};
// Archived is the only flag here with an omit rule, so a reader has to take a missing "archived"
// as false.
KYN_RECORD_FIELDS(SessionSnapshot, json::Field("id", &Self::ID),
                  json::Field("workspace_path", &Self::WorkspacePath, json::Emit::OmitEmpty),
                  json::Field("title", &Self::Title, json::Emit::OmitEmpty),
                  json::Field("preview", &Self::Preview, json::Emit::OmitEmpty),
                  json::Field("source", &Self::Source, json::Emit::OmitEmpty),
                  json::Field("archived", &Self::Archived, json::Emit::OmitEmpty),
                  json::Field("updated_at", &Self::UpdatedAt), json::Field("running", &Self::Running),
                  json::Field("needs_attention", &Self::NeedsAttention),
                  json::Field("message_count", &Self::MessageCount),
                  json::Field("pending_prompts", &Self::PendingPrompts), json::Field("active", &Self::Active));

// Kind and Status are free text rather than enums, so a value this code does not know can still be
// held. The three Can flags start false, which means an action is offered only once it is
// explicitly set.
struct TaskSnapshot {
  std::string ID;
  std::string Kind;  // omit
  std::string Status;
  kyn::Time StartedAt;
  kyn::Time UpdatedAt;
  kyn::Time EndedAt;
  std::string Label;    // omit
  std::string Summary;  // omit
  bool CanKill = false;
  bool CanResume = false;  // omit
  bool CanClose = false;   // omit
  std::string Workspace;   // omit
  Json Metadata;           // omit when empty

  bool operator==(const TaskSnapshot&) const = default;
};
// The "can_kill" key has no omit rule while "can_resume" and "can_close" do, so for those two a
// missing key means false. Metadata has its own rule, tied to being a JSON object, unlike the
// emptiness test used for the text members.
KYN_RECORD_FIELDS(TaskSnapshot, json::Field("id", &Self::ID), json::Field("kind", &Self::Kind, json::Emit::OmitEmpty),
                  json::Field("status", &Self::Status), json::Field("started_at", &Self::StartedAt),
                  json::Field("updated_at", &Self::UpdatedAt), json::Field("ended_at", &Self::EndedAt),
                  json::Field("label", &Self::Label, json::Emit::OmitEmpty),
                  json::Field("summary", &Self::Summary, json::Emit::OmitEmpty),
                  json::Field("can_kill", &Self::CanKill),
                  json::Field("can_resume", &Self::CanResume, json::Emit::OmitEmpty),
                  json::Field("can_close", &Self::CanClose, json::Emit::OmitEmpty),
                  json::Field("workspace", &Self::Workspace, json::Emit::OmitEmpty),
                  json::Field("metadata", &Self::Metadata, json::Emit::OmitUnlessObject));

// Agents form a tree through ParentAgentID, held as a flat list in StateSnapshot; an empty parent
// is left out of the JSON.
struct Agent {
  std::string ID;
  std::string ParentAgentID;  // omit
  std::string RoleID;
  std::string Task;  // omit
  std::string Status;
  kyn::Time CreatedAt;
  kyn::Time UpdatedAt;

  bool operator==(const Agent&) const = default;
};
KYN_RECORD_FIELDS(Agent, json::Field("id", &Self::ID),
                  json::Field("parent_agent_id", &Self::ParentAgentID, json::Emit::OmitEmpty),
                  json::Field("role_id", &Self::RoleID), json::Field("task", &Self::Task, json::Emit::OmitEmpty),
                  json::Field("status", &Self::Status), json::Field("created_at", &Self::CreatedAt),
                  json::Field("updated_at", &Self::UpdatedAt));

// CurrentSession is a full copy rather than an index into Sessions, so changing the entry in one
// place leaves the other as it was.
struct StateSnapshot {
  KYN_RECORD_MEMBERS(StateSnapshot);
  std::string ForegroundWorkspace;                // omit
  std::vector<WorkspaceSnapshot> Workspaces;      // omit
  std::vector<SessionSnapshot> Sessions;          // omit
  std::optional<SessionSnapshot> CurrentSession;  // omit: absent when none
  std::vector<SessionMessage> Messages;           // omit
  std::vector<TaskSnapshot> Tasks;                // omit
  std::vector<Agent> Agents;                      // omit

  // Only declared here; the defaulted body is in state.cpp, next to the expansion of the record
  // members macro.
  bool operator==(const StateSnapshot&) const;
};
// An empty list is dropped just like an empty string, so a reader cannot tell "no tasks" from
// "tasks not given". CurrentSession is tested for presence instead, so a session whose members are
// all at their defaults still counts as given.
KYN_RECORD_FIELDS(StateSnapshot, json::Field("foreground_workspace", &Self::ForegroundWorkspace, json::Emit::OmitEmpty),
                  json::Field("workspaces", &Self::Workspaces, json::Emit::OmitEmpty),
                  json::Field("sessions", &Self::Sessions, json::Emit::OmitEmpty),
                  json::Field("current_session", &Self::CurrentSession, json::Emit::OmitAbsent),
                  json::Field("messages", &Self::Messages, json::Emit::OmitEmpty),
                  json::Field("tasks", &Self::Tasks, json::Emit::OmitEmpty),
                  json::Field("agents", &Self::Agents, json::Emit::OmitEmpty));

}  // namespace kyn::coreapi
