#pragma once
// A team session: one task worked on by an ordered list of roles, one role at a
// time, with an append-only log. Plain values; every refused operation leaves the
// session exactly as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kyn::team::core {

struct Role {
  std::string name;
  std::string core_role;

  // The default team: planner, implementer, tester.
  static std::vector<Role> examples();
  bool operator==(const Role&) const = default;
};

enum class Phase { ready, running, paused, completed, quit };
std::string_view PhaseName(Phase phase);

struct Handoff {
  std::string from;
  std::string to;
  std::string summary;
  bool operator==(const Handoff&) const = default;
};

namespace events {
struct Created {
  bool operator==(const Created&) const = default;
};
struct Started {
  std::string role;
  bool operator==(const Started&) const = default;
};
struct Bound {
  std::string agent_id;
  bool operator==(const Bound&) const = default;
};
struct Output {
  std::string role;
  std::string agent_id;
  std::string summary;
  bool operator==(const Output&) const = default;
};
struct Paused {
  bool operator==(const Paused&) const = default;
};
struct Resumed {
  bool operator==(const Resumed&) const = default;
};
struct Failed {
  bool operator==(const Failed&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
}  // namespace events

// The alternatives stand in the order of their type names below.
using Event = std::variant<events::Created, events::Started, events::Bound, events::Output, Handoff, events::Paused,
                           events::Resumed, events::Failed, events::Quit>;
// "created", "started", "bound", "output", "handoff", "paused", "resumed", "failed", "quit".
std::string_view EventType(const Event& event);

struct TeamSession {
  uint32_t version = 1;
  std::string id;
  std::string task;
  std::vector<Role> roles;
  Phase phase = Phase::ready;
  uint64_t next = 0;
  std::optional<std::string> agent_id;
  std::vector<Event> events;

  // A validated session in phase ready with one Created event.
  static Result<TeamSession> New(std::string id, std::string task, std::vector<Role> roles);

  Status validate() const;
  // Moves to running and returns a copy of the role that now runs.
  Result<Role> begin();
  // The task, followed by the latest handoff's summary once there is one.
  std::string input() const;
  Status bind(std::string_view agent_id);
  Status finish(std::string_view summary);
  // Records a failed step; never refused and changes nothing else.
  void fail();
  Status pause();
  Status resume();
  Status quit();

  bool operator==(const TeamSession&) const = default;
};

// True when the text holds nothing but Unicode White_Space characters.
bool IsBlank(std::string_view text);

}  // namespace kyn::team::core
