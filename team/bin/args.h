#pragma once
// kyn-team's command line: global options accepted anywhere, the team commands
// and the daemon command.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "team/core/session.h"

namespace kyn::team {

struct Args {
  std::optional<std::string> store;
  std::optional<std::string> core_socket;
  bool bridge_stdio = false;

  struct Init {
    std::string task;
    std::vector<core::Role> roles;
  };
  struct Status {
    std::optional<std::string> id;
  };
  struct Step {
    std::string id;
  };
  struct Pause {
    std::string id;
  };
  struct Resume {
    std::string id;
  };
  struct Quit {
    std::string id;
  };
  struct Team {
    std::variant<Init, Status, Step, Pause, Resume, Quit> command;
  };
  struct Daemon {
    std::string action;
    std::string workspace;
  };
  std::variant<Team, Daemon> command;
};

// "name=core-role", split at the first "="; either part may be empty here.
Result<core::Role> parse_role(std::string_view value);

// What the parser collected, before it becomes Args.
struct ParsedArgs {
  std::optional<std::string> store;
  std::optional<std::string> core_socket;
  bool bridge_stdio = false;
  std::string command;       // "team" or "daemon"
  std::string team_command;  // "init", "status", "step", "pause", "resume", "quit"
  std::optional<std::string> task;
  std::vector<std::string> roles;
  std::optional<std::string> id;
  std::optional<std::string> action;
  std::optional<std::string> workspace;
};
Result<Args> ToArgs(const ParsedArgs& parsed);

// Either the arguments to run, or the exit status of a request the parser has
// already answered (help, version: 0; a command-line error: 2).
struct CommandLine {
  std::optional<Args> args;
  int exit_code = 0;
};
CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kyn::team
