/*
 * Checks the command line at three levels: splitting one role word, turning collected words into
 * Args, and parsing whole argument lists. The first two are called directly with tables of inputs
 * and exact messages. The whole-line tests go through parse, which runs ParseCommandLine with
 * string streams and hands back the result with both texts. A refused line is judged by no Args,
 * the exit code and the stream that received the text, taken together.
 */
#include "team/bin/args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kyn::team {
namespace {

struct Parsed {
  CommandLine cl;
  std::string out, err;
};

Parsed parse(std::vector<std::string> words) {
  // argv[0] is the program name, so the words of a test begin at argv[1]. It is inserted before
  // the pointers are taken, since a later insert could move the strings and leave argv dangling.
  words.insert(words.begin(), "kyn-team");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  std::ostringstream out, err;
  // argv has no closing null pointer here, so the parser must stay within argc.
  Parsed p{ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(ParseRole, SplitsAtFirstEquals) {
  struct Case {
    std::string in;
    std::optional<core::Role> want;  // nullopt: refused
    std::string error;
  };
  // Only the first "=" separates, so "a=b=c" keeps "b=c" whole. The last row does contain an "=",
  // which shows that the encoding is checked as well: the byte 0xff occurs in no valid UTF-8.
  const std::vector<Case> cases = {
      {"planner=planner", core::Role{"planner", "planner"}, ""},
      {"a=b=c", core::Role{"a", "b=c"}, ""},
      {"=x", core::Role{"", "x"}, ""},
      {"x=", core::Role{"x", ""}, ""},
      {"noequals", std::nullopt, "use --role name=core-role"},
      {"bad\xff=x", std::nullopt, "invalid UTF-8 was detected"},
  };
  for (const auto& c : cases) {
    auto r = parse_role(c.in);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(ToArgs, ReportsMissingParts) {
  struct Case {
    ParsedArgs in;
    std::string want;
  };
  const std::string req = "the following required argument was not provided: ";
  // Parts are asked for from the outside in: the command, the team subcommand, then its operand. A
  // daemon command lacking both action and workspace therefore reports the action.
  const std::vector<Case> cases = {
      {ParsedArgs{}, "a subcommand is required but one was not provided"},
      {ParsedArgs{.command = "team"}, "a subcommand is required but one was not provided"},
      {ParsedArgs{.command = "teams"}, "the subcommand 'teams' wasn't recognized"},
      {ParsedArgs{.command = "team", .team_command = "go"}, "the subcommand 'go' wasn't recognized"},
      {ParsedArgs{.command = "team", .team_command = "init"}, req + "task"},
      {ParsedArgs{.command = "team", .team_command = "step"}, req + "id"},
      {ParsedArgs{.command = "team", .team_command = "quit"}, req + "id"},
      {ParsedArgs{.command = "daemon"}, req + "action"},
      {ParsedArgs{.command = "daemon", .action = "serve"}, req + "workspace"},
  };
  for (const auto& c : cases) {
    auto a = ToArgs(c.in);
    ASSERT_FALSE(a.has_value()) << c.want;
    EXPECT_EQ(a.error().Message(), c.want);
  }
}

TEST(CommandLine, GlobalOptionsAnywhere) {
  // One set of values in three placements and in both spellings, "--store /s" and "--store=/s";
  // all three lines must give equal Args.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--store", "/s", "--core-socket", "/c", "--bridge-stdio", "team", "step", "ID"},
           {"team", "step", "ID", "--bridge-stdio", "--store=/s", "--core-socket", "/c"},
           {"team", "--store", "/s", "step", "--bridge-stdio", "ID", "--core-socket=/c"},
       }) {
    auto p = parse(words);
    ASSERT_TRUE(p.cl.args.has_value()) << p.err;
    const Args& a = *p.cl.args;
    EXPECT_EQ(a.store, "/s");
    EXPECT_EQ(a.core_socket, "/c");
    EXPECT_TRUE(a.bridge_stdio);
    const auto& team = std::get<Args::Team>(a.command);
    EXPECT_EQ(std::get<Args::Step>(team.command).id, "ID");
  }
  // Without the options the fields stay empty instead of taking a default, which leaves the choice
  // of store and socket to Run.
  auto bare = parse({"team", "status"});
  ASSERT_TRUE(bare.cl.args.has_value());
  EXPECT_FALSE(bare.cl.args->store);
  EXPECT_FALSE(bare.cl.args->core_socket);
  EXPECT_FALSE(bare.cl.args->bridge_stdio);
  EXPECT_FALSE(std::get<Args::Status>(std::get<Args::Team>(bare.cl.args->command).command).id);
}

TEST(CommandLine, InitTaskAndRoles) {
  // After "--" a word is an operand even if it starts with dashes, which is how such a task gets
  // through.
  auto p = parse({"team", "init", "--role", "a=x", "--role", "b=y=z", "--", "--looks like an option"});
  ASSERT_TRUE(p.cl.args.has_value()) << p.err;
  const auto& init = std::get<Args::Init>(std::get<Args::Team>(p.cl.args->command).command);
  EXPECT_EQ(init.task, "--looks like an option");
  EXPECT_EQ(init.roles, (std::vector<core::Role>{{"a", "x"}, {"b", "y=z"}}));

  auto daemon = parse({"daemon", "serve", "/w"});
  ASSERT_TRUE(daemon.cl.args.has_value());
  EXPECT_EQ(std::get<Args::Daemon>(daemon.cl.args->command).workspace, "/w");
}

TEST(CommandLine, ErrorsExitTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string errHas;
  };
  // An empty store option is refused by the parser, so it does not reach storePath, which takes a
  // given option without checking it.
  const std::vector<Case> cases = {
      {{}, "Usage:"},
      {{"team"}, "Usage:"},
      {{"team", "init", "x", "--role", "planner"}, "use --role name=core-role"},
      {{"team", "init"}, "task"},
      {{"team", "init", "bad\xff"}, "invalid UTF-8"},
      {{"team", "pause"}, "id"},
      {{"team", "bogus"}, "bogus"},
      {{"bogus"}, "bogus"},
      {{"daemon", "start", "/w"}, "serve"},
      {{"daemon", "serve"}, "workspace"},
      {{"team", "status", "--unknown"}, "--unknown"},
      {{"team", "status", "a", "b"}, "b"},
      {{"--store", "", "team", "status"}, "a store path must not be empty"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.words);
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    EXPECT_FALSE(p.cl.args.has_value()) << joined;
    EXPECT_EQ(p.cl.exit_code, 2) << joined;
    EXPECT_NE(p.err.find(c.errHas), std::string::npos) << joined << "\n" << p.err;
    EXPECT_EQ(p.out, "") << joined;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"--help"}, {"team", "init", "--help"}, {"--version"}}) {
    auto p = parse(words);
    EXPECT_FALSE(p.cl.args.has_value());
    EXPECT_EQ(p.cl.exit_code, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_FALSE(p.out.empty());
  }
  // The comparison is exact and the name is kyn-team-bin, not the argv[0] that parse passes, so a
  // new version number must be entered here too.
  EXPECT_EQ(parse({"--version"}).out, "kyn-team-bin 0.1.0\n");
  EXPECT_NE(parse({"--help"}).out.find("KYN local team orchestrator (one core, detachable shell)"), std::string::npos);
}

}  // namespace
}  // namespace kyn::team
