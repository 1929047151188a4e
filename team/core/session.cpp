/*
 * Moves a team session through its phases and logs each step. A role's turn is begin, bind,
 * finish: begin marks the session running, bind stores the agent, and finish logs the output,
 * advances the cursor `next` and either hands off to the following role or completes the session.
 * Pausing is possible only between turns. The operations that can be refused test their conditions
 * before the first change, so a refusal needs no rollback.
 */
#include "team/core/session.h"

#include <unordered_set>

namespace kyn::team::core {

namespace {

// U+200B, the zero-width space, lies just past the 0x2000 to 0x200A range and so counts as text.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 character at `i`; nullopt for a malformed one.
std::optional<char32_t> decodeAt(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // Must come before the loop below, which reads the continuation bytes without a bounds check of
  // its own. A length of 0 marks a byte that cannot start a character.
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C2 A0 starts as 0x02 and becomes 0x02 << 6 | 0x20 =
    // 0xA0, the no-break space.
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

bool IsBlank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = decodeAt(text, i);
    // Malformed UTF-8 counts as content, so such a task or role name is not blank. Empty text
    // never enters the loop and is blank.
    if (!c || !isWhiteSpace(*c)) return false;
  }
  return true;
}

std::vector<Role> Role::examples() {
  return {{"planner", "planner"}, {"implementer", "senior-dev"}, {"tester", "tester"}};
}

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::ready:
      return "ready";
    case Phase::running:
      return "running";
    case Phase::paused:
      return "paused";
    case Phase::completed:
      return "completed";
    case Phase::quit:
      return "quit";
  }
  return "";
}

std::string_view EventType(const Event& event) {
  static constexpr std::string_view names[] = {"created", "started", "bound",  "output", "handoff",
                                               "paused",  "resumed", "failed", "quit"};
  // Compares only the counts. The order of the names must be kept in step with the variant by
  // hand, because index() picks the name.
  static_assert(std::size(names) == std::variant_size_v<Event>);
  return names[event.index()];
}

Result<TeamSession> TeamSession::New(std::string id, std::string task, std::vector<Role> roles) {
  TeamSession s;
  s.id = std::move(id);
  s.task = std::move(task);
  s.roles = std::move(roles);
  s.events.emplace_back(std::in_place_type<events::Created>);
  KYN_TRY(s.validate());
  return s;
}

Status TeamSession::validate() const {
  if (version != 1) return Fail("unsupported team store version");
  if (id.empty() || IsBlank(task)) return Fail("id/task required");
  if (roles.size() < 2) return Fail("at least two roles required");
  // The views point into the role names, which stay unchanged while the set lives.
  std::unordered_set<std::string_view> seen;
  for (const auto& role : roles) {
    if (IsBlank(role.name) || IsBlank(role.core_role)) return Fail("empty role");
    if (!seen.insert(role.name).second) return Fail("duplicate role");
  }
  // The cursor may equal the number of roles, meaning that all have finished. With three roles,
  // next = 3 fits completed but not ready, running or paused, and a quit session may stop at any
  // value from 0 to 3.
  if (next > roles.size()) return Fail("invalid role cursor");
  bool pending = phase == Phase::ready || phase == Phase::running || phase == Phase::paused;
  if (pending && next == roles.size()) return Fail("no pending role");
  if (phase == Phase::completed && next != roles.size()) return Fail("incomplete role sequence");
  return Ok();
}

Result<Role> TeamSession::begin() {
  if (phase != Phase::ready) return Fail("team is not ready (paused/unfinished operation requires attention)");
  if (next >= roles.size()) return Fail("no next role");
  Role role = roles[next];
  phase = Phase::running;
  events.push_back(events::Started{role.name});
  return role;
}

std::string TeamSession::input() const {
  // Searching from the end finds the newest handoff, so a third role sees the second role's
  // summary and not the first's.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (const auto* h = std::get_if<Handoff>(&*it)) return task + "\n\nPrevious role handoff:\n" + h->summary;
  }
  return task;
}

Status TeamSession::bind(std::string_view agent) {
  if (phase != Phase::running || agent.empty()) return Fail("invalid agent binding");
  if (agent_id) return Fail("agent already bound");
  agent_id = std::string(agent);
  events.push_back(events::Bound{*agent_id});
  return Ok();
}

Status TeamSession::finish(std::string_view summary) {
  if (phase != Phase::running) return Fail("team is not running");
  if (!agent_id) return Fail("agent missing");
  // A session loaded from disk may carry a cursor that validation let through
  // only because it was not running; never index past the roles.
  if (next >= roles.size()) return Fail("no next role");
  // Copied before `next` moves on, since the handoff below still needs the name of the role that
  // just finished.
  const std::string from = roles[next].name;
  events.push_back(events::Output{from, *agent_id, std::string(summary)});
  ++next;
  // Cleared so that the next role can bind its own agent; bind refuses while one is set.
  agent_id.reset();
  if (next < roles.size()) {
    events.push_back(Handoff{from, roles[next].name, std::string(summary)});
    phase = Phase::ready;
  } else {
    phase = Phase::completed;
  }
  return Ok();
}

// The phase stays as it is: after a failure in a running step, begin and pause are still refused,
// and finish or quit is the way on.
void TeamSession::fail() {
  events.emplace_back(std::in_place_type<events::Failed>);
}

Status TeamSession::pause() {
  if (phase != Phase::ready) return Fail("pause only between steps");
  phase = Phase::paused;
  events.emplace_back(std::in_place_type<events::Paused>);
  return Ok();
}

Status TeamSession::resume() {
  if (phase != Phase::paused) return Fail("team is not paused");
  phase = Phase::ready;
  events.emplace_back(std::in_place_type<events::Resumed>);
  return Ok();
}

// Allowed from ready, running and paused. The cursor and a bound agent are left in place, so the
// record shows where the work stopped.
Status TeamSession::quit() {
  if (phase == Phase::completed || phase == Phase::quit) return Fail("team already terminal");
  phase = Phase::quit;
  events.emplace_back(std::in_place_type<events::Quit>);
  return Ok();
}

}  // namespace kyn::team::core
