// Stand-in for the browser-control driver: answers one JSON line per command line,
// with the behaviour picked by the command's action, so the manager's handling of
// a well-behaved, failing, lying, silent or dying driver can be exercised.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "base/json.h"

namespace {

// An unset variable reads the same as an empty one; building a string from the null pointer getenv
// returns would be undefined.
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Output to a pipe is normally buffered, so without the flush the reply could sit here while main
// waits for the next command and the manager waits for the reply.
void answer(const kyn::Json& reply) {
  std::cout << reply.dump() << "\n" << std::flush;
}

}  // namespace

// Arguments 2 and 3 carry the session and task name. The loop ends normally when the input closes;
// exit code 2 marks a line that is not JSON and 3 the requested exit.
int main(int argc, char** argv) {
  const std::string session = argc > 2 ? argv[2] : "";
  const std::string taskName = argc > 3 ? argv[3] : "";
  std::string line;
  while (std::getline(std::cin, line)) {
    kyn::Json cmd = kyn::Json::parse(line, nullptr, false);
    if (cmd.is_discarded()) return 2;
    const std::string id = cmd.value("request_id", "");
    const std::string action = cmd.value("action", "");
    const kyn::Json args = cmd.contains("args") ? cmd["args"] : kyn::Json();
    // Starts as a successful reply to this request; the branches below change only what their case
    // needs.
    kyn::Json reply = {{"type", "result"}, {"request_id", id}, {"ok", true}, {"tabs", 1}};
    if (action == "launch" && args.contains("fail")) {
      reply["ok"] = false;
      reply["error"] = args["fail"];
    } else if (action == "launch") {
      char cwd[4096] = {};
      const std::string out = envOr("KYN_BROWSER_OUTPUT_DIR");
      reply["result"] = {{"session", session},
                         {"task_name", taskName},
                         {"output_dir", out},
                         {"output_dir_exists", !out.empty() && std::filesystem::is_directory(out)},
                         {"target_url", envOr("KYN_BROWSER_TARGET_URL")},
                         {"has_path", !envOr("PATH").empty()},
                         {"leaked_secret", envOr("KYN_TEST_SECRET")},
                         {"cwd", getcwd(cwd, sizeof cwd) ? cwd : ""},
                         {"pid", getpid()},
                         {"line", cmd}};
    } else if (action == "fail") {
      reply["ok"] = false;
      reply["error"] = args.value("message", "");
    } else if (action == "mismatch") {
      // The line is valid JSON, but its id, such as "r-mismatch-other", is not the one that was
      // asked.
      reply["request_id"] = id + "-other";
    } else if (action == "garbage") {
      std::cout << "this is not json\n" << std::flush;
      // Skips answer(), so the bad line is all the manager gets for this command.
      continue;
    } else if (action == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
      reply["result"] = {{"slept", true}};
    } else if (action == "scalar") {
      reply["result"] = 42;
    } else if (action == "exit") {
      return 3;
    } else {
      // Any other action, such as "navigate" or "snapshot", echoes its args.
      reply["result"] = args;
    }
    answer(reply);
  }
  return 0;
}
