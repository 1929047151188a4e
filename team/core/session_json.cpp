/*
 * Turns a TeamSession into JSON along two separate paths. WriteSessionFile drives a FileWriter,
 * which appends to one string and keeps a stack of open brackets to place commas, line breaks and
 * indentation. SessionValue builds a Json tree instead, and SessionsValue gathers such trees into
 * an array. writeEvent and eventValue do the same job for one log entry on either path, so a new
 * event member has to be added to both.
 */
#include "team/core/session_json.h"

#include <cstdio>
#include <type_traits>

namespace kyn::team::core {

namespace {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    // Unsigned, so that bytes of 0x80 and above do not turn negative and pass for control
    // characters below. They are copied as they are, which keeps UTF-8 text intact.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Pretty writer over an explicit member order; mirrors the layout of the common
// two-space JSON pretty printers.
class FileWriter {
 public:
  std::string Take() { return std::move(out_); }

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }

  // Starts a member, so exactly one value or opened container has to follow. Brackets place no
  // comma or line break before themselves; that is the work of Key in an object and Element in an
  // array.
  void Key(std::string_view name) {
    entry();
    appendQuoted(out_, name);
    out_ += ": ";
  }
  void String(std::string_view s) { appendQuoted(out_, s); }
  void Null() { out_ += "null"; }
  void Number(uint64_t n) { out_ += std::to_string(n); }
  // Array elements start their own line like members do.
  void Element() { entry(); }

  void Member(std::string_view name, std::string_view value) {
    Key(name);
    String(value);
  }

 private:
  struct Level {
    // Tells entry whether a comma is due and close whether the bracket needs its own line.
    bool empty = true;
  };

  void open(char bracket) {
    out_ += bracket;
    levels_.push_back({});
  }
  void close(char bracket) {
    bool empty = levels_.back().empty;
    // Popped before indenting, so the closing bracket lines up with the line that opened the
    // container. A container without entries closes at once, as in [].
    levels_.pop_back();
    if (!empty) {
      out_ += '\n';
      indent();
    }
    out_ += bracket;
  }
  void entry() {
    // The comma is written when the next entry arrives, not after the previous one, so none is
    // left before a closing bracket. A level must be open here.
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
    out_ += '\n';
    indent();
  }
  // Two spaces for each open level: a member of an event object lies inside session, list and
  // event, and gets six.
  void indent() { out_.append(levels_.size() * 2, ' '); }

  std::string out_;
  std::vector<Level> levels_;
};

void writeEvent(FileWriter& w, const Event& event) {
  w.BeginObject();
  w.Member("type", EventType(event));
  // Event types without a branch carry no members and end up with their type alone. A new type
  // that has members compiles without a branch too, and its data would then be left out.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, events::Started>) {
          w.Member("role", e.role);
        } else if constexpr (std::is_same_v<T, events::Bound>) {
          w.Member("agent_id", e.agent_id);
        } else if constexpr (std::is_same_v<T, events::Output>) {
          w.Member("role", e.role);
          w.Member("agent_id", e.agent_id);
          w.Member("summary", e.summary);
        } else if constexpr (std::is_same_v<T, Handoff>) {
          w.Member("from", e.from);
          w.Member("to", e.to);
          w.Member("summary", e.summary);
        }
      },
      event);
  w.EndObject();
}

Json eventValue(const Event& event) {
  // Members inserted in byte order of their names.
  Json j = Json::object();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, events::Started>) {
          j["role"] = e.role;
        } else if constexpr (std::is_same_v<T, events::Bound>) {
          j["agent_id"] = e.agent_id;
        } else if constexpr (std::is_same_v<T, events::Output>) {
          j["agent_id"] = e.agent_id;
          j["role"] = e.role;
          j["summary"] = e.summary;
        } else if constexpr (std::is_same_v<T, Handoff>) {
          j["from"] = e.from;
          j["summary"] = e.summary;
          j["to"] = e.to;
        }
      },
      event);
  // Added last because "type" sorts after every other member name used here, "to" included.
  j["type"] = std::string(EventType(event));
  return j;
}

}  // namespace

std::string WriteSessionFile(const TeamSession& s) {
  FileWriter w;
  w.BeginObject();
  w.Key("version");
  w.Number(s.version);
  w.Member("id", s.id);
  w.Member("task", s.task);
  w.Key("roles");
  w.BeginArray();
  for (const auto& role : s.roles) {
    w.Element();
    w.BeginObject();
    w.Member("name", role.name);
    w.Member("core_role", role.core_role);
    w.EndObject();
  }
  w.EndArray();
  w.Member("phase", PhaseName(s.phase));
  w.Key("next");
  w.Number(s.next);
  w.Key("agent_id");
  // The member is written even without an agent, as null, so the file has the same eight members
  // in each phase.
  if (s.agent_id) {
    w.String(*s.agent_id);
  } else {
    w.Null();
  }
  w.Key("events");
  w.BeginArray();
  for (const auto& event : s.events) {
    w.Element();
    writeEvent(w, event);
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

Json SessionValue(const TeamSession& s) {
  Json j = Json::object();
  j["agent_id"] = s.agent_id ? Json(*s.agent_id) : Json(nullptr);
  Json evs = Json::array();
  for (const auto& e : s.events) evs.push_back(eventValue(e));
  j["events"] = std::move(evs);
  j["id"] = s.id;
  j["next"] = s.next;
  j["phase"] = std::string(PhaseName(s.phase));
  Json roles = Json::array();
  for (const auto& r : s.roles) roles.push_back(Json{{"core_role", r.core_role}, {"name", r.name}});
  j["roles"] = std::move(roles);
  j["task"] = s.task;
  j["version"] = s.version;
  return j;
}

Json SessionsValue(const std::vector<TeamSession>& sessions) {
  Json arr = Json::array();
  for (const auto& s : sessions) arr.push_back(SessionValue(s));
  return arr;
}

}  // namespace kyn::team::core
