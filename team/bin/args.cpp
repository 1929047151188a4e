/*
 * Turns the command line into a checked Args value or an exit code. ParseCommandLine lets CLI11
 * fill local strings, copies those that were really given into a ParsedArgs, and passes it to
 * ToArgs, which builds the variant for the chosen command. The parser's validators and ToArgs
 * overlap: parse_role, for one, serves both. Usage errors end with exit code 2, whichever stage
 * finds them.
 */
#include "team/bin/args.h"

#include <CLI/CLI.hpp>

#include "base/utf8.h"

namespace kyn::team {

namespace {

constexpr const char* kAbout = "KYN local team orchestrator (one core, detachable shell)";
constexpr const char* kName = "kyn-team-bin";
constexpr const char* kVersion = "0.1.0";

// A CLI11 validator accepts a value by returning an empty string; other text becomes the error
// message.
const CLI::Validator& utf8Text() {
  static const CLI::Validator v(
      [](std::string& s) -> std::string { return utf8::IsValid(s) ? std::string() : "invalid UTF-8 was detected"; }, "",
      "UTF-8");
  return v;
}

const CLI::Validator& roleValue() {
  static const CLI::Validator v(
      [](std::string& s) -> std::string {
        // The parsed role is thrown away here. The raw text stays in ParsedArgs, and ToArgs parses
        // it again.
        auto role = parse_role(s);
        return role ? std::string() : role.error().Message();
      },
      "", "ROLE");
  return v;
}

// An empty store path would make the current directory the store.
const CLI::Validator& nonEmptyPath() {
  static const CLI::Validator v(
      [](std::string& s) -> std::string { return s.empty() ? "a store path must not be empty" : std::string(); }, "",
      "PATH");
  return v;
}

std::string missing(std::string_view id) {
  return "the following required argument was not provided: " + std::string(id);
}

}  // namespace

// Splits at the first "=", so "a=b=c" gives "a" and "b=c". Either side may be empty.
Result<core::Role> parse_role(std::string_view value) {
  if (!utf8::IsValid(value)) return Fail("invalid UTF-8 was detected");
  auto eq = value.find('=');
  if (eq == std::string_view::npos) return Fail("use --role name=core-role");
  return core::Role{std::string(value.substr(0, eq)), std::string(value.substr(eq + 1))};
}

// Checks required values and command names itself, so it also holds for a ParsedArgs that did not
// come from the parser. The first problem found is the one returned.
Result<Args> ToArgs(const ParsedArgs& p) {
  Args args;
  args.store = p.store;
  args.core_socket = p.core_socket;
  args.bridge_stdio = p.bridge_stdio;
  if (p.command.empty()) return Fail("a subcommand is required but one was not provided");
  if (p.command == "daemon") {
    if (!p.action) return Fail(missing("action"));
    if (!p.workspace) return Fail(missing("workspace"));
    args.command = Args::Daemon{*p.action, *p.workspace};
    return args;
  }
  if (p.command != "team") return Fail("the subcommand '" + p.command + "' wasn't recognized");
  const std::string& c = p.team_command;
  if (c.empty()) return Fail("a subcommand is required but one was not provided");
  Args::Team team;
  if (c == "init") {
    if (!p.task) return Fail(missing("task"));
    Args::Init init{*p.task, {}};
    for (const auto& r : p.roles) init.roles.push_back(KYN_TRY(parse_role(r)));
    team.command = std::move(init);
  } else if (c == "status") {
    // The id stays optional here, unlike for the four commands below.
    team.command = Args::Status{p.id};
  } else if (c == "step" || c == "pause" || c == "resume" || c == "quit") {
    if (!p.id) return Fail(missing("id"));
    // The branch condition admits only these four names, so exactly one of the assignments runs.
    if (c == "step") team.command = Args::Step{*p.id};
    if (c == "pause") team.command = Args::Pause{*p.id};
    if (c == "resume") team.command = Args::Resume{*p.id};
    if (c == "quit") team.command = Args::Quit{*p.id};
  } else {
    return Fail("the subcommand '" + c + "' wasn't recognized");
  }
  args.command = std::move(team);
  return args;
}

CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{kAbout, kName};
  app.set_version_flag("--version", std::string(kName) + " " + kVersion);
  app.require_subcommand(1);

  ParsedArgs p;
  std::string store, socket, task, id, action, workspace;
  auto* storeOpt = app.add_option("--store", store)->type_name("STORE")->check(nonEmptyPath());
  auto* socketOpt = app.add_option("--core-socket", socket)->type_name("CORE_SOCKET");
  app.add_flag("--bridge-stdio", p.bridge_stdio);

  auto* team = app.add_subcommand("team");
  team->require_subcommand(1);
  // Fallthrough hands options that a subcommand does not know to its parent, so --store also works
  // after "team step ID".
  team->fallthrough();

  auto addSub = [&](const char* name) {
    auto* sub = team->add_subcommand(name);
    sub->fallthrough();
    return sub;
  };
  auto* init = addSub("init");
  auto* taskOpt = init->add_option("task", task)->type_name("TASK")->required()->check(utf8Text());
  // One value per --role, so that "--" still ends the options before the task.
  init->add_option("--role", p.roles)->type_name("ROLES")->allow_extra_args(false)->check(roleValue());
  auto* status = addSub("status");
  auto* statusId = status->add_option("id", id)->type_name("ID")->check(utf8Text());
  std::vector<std::pair<CLI::App*, CLI::Option*>> idCommands;
  // These names are copied into team_command below and must match the ones ToArgs compares. The
  // commands can share the id string because only one of them may be given.
  for (const char* name : {"step", "pause", "resume", "quit"}) {
    auto* sub = addSub(name);
    idCommands.emplace_back(sub, sub->add_option("id", id)->type_name("ID")->required()->check(utf8Text()));
  }

  auto* daemon = app.add_subcommand("daemon");
  daemon->fallthrough();
  auto* actionOpt =
      daemon->add_option("action", action)->type_name("ACTION")->required()->check(CLI::IsMember({"serve"}));
  auto* workspaceOpt = daemon->add_option("workspace", workspace)->type_name("WORKSPACE")->required();

  // The help and version exceptions derive from ParseError, so their handlers must come first;
  // otherwise they would end as errors with code 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::CallForAllHelp& e) {
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, app.exit(e, out, err)};
  } catch (const CLI::ParseError& e) {
    // A missing subcommand shows the help of the command that needs one, unless
    // a word was given that names none.
    CLI::App* needy = app.get_subcommands().empty()                       ? &app
                      : team->parsed() && team->get_subcommands().empty() ? team
                                                                          : nullptr;
    // CLI11 throws RequiredError for a missing argument as well. In "team init" without a task a
    // subcommand was found, so needy is null and the ordinary error is printed.
    if (needy && dynamic_cast<const CLI::RequiredError*>(&e)) {
      // Passing true also collects words left over in subcommands, such as "foo" in "team foo".
      auto rest = app.remaining(true);
      if (rest.empty()) {
        err << needy->help();
      } else {
        err << "unrecognized subcommand '" << rest.front() << "'\nRun with --help for more information.\n";
      }
      return {std::nullopt, 2};
    }
    // Used only for its printed message; its return value, CLI11's own code for the error, is
    // replaced by 2.
    app.exit(e, out, err);
    return {std::nullopt, 2};
  }

  // The count tells an option that was not given from one given as an empty string; the strings
  // alone look the same.
  if (storeOpt->count() > 0) p.store = store;
  if (socketOpt->count() > 0) p.core_socket = socket;
  if (team->parsed()) {
    p.command = "team";
    if (init->parsed()) {
      p.team_command = "init";
      if (taskOpt->count() > 0) p.task = task;
    } else if (status->parsed()) {
      p.team_command = "status";
      if (statusId->count() > 0) p.id = id;
    }
    for (auto& [sub, opt] : idCommands) {
      if (!sub->parsed()) continue;
      p.team_command = sub->get_name();
      if (opt->count() > 0) p.id = id;
    }
  } else if (daemon->parsed()) {
    p.command = "daemon";
    if (actionOpt->count() > 0) p.action = action;
    if (workspaceOpt->count() > 0) p.workspace = workspace;
  }
  auto args = ToArgs(p);
  if (!args) {
    err << kName << ": " << args.error().Message() << "\n";
    return {std::nullopt, 2};
  }
  return {std::move(*args), 0};
}

}  // namespace kyn::team
