#include "team/core_client/process.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/env.h"
#include "team/core_client/frame.h"
#include "team/core_client/io.h"
#include "team/core_client/json_text.h"

namespace kyn::team::core_client::process {

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void reportStderr(const std::string& text) {
  (void)WriteFully(STDERR_FILENO, text);
}

}  // namespace

Result<std::string> resolve_binary() {
  if (auto path = env::Get("KYN_CORE_PATH")) {
    if (isRegularFile(*path)) return *path;
    return Fail("KYN_CORE_PATH does not name an kyn-core file");
  }
  std::string search = env::GetOr("PATH");
  size_t start = 0;
  while (start <= search.size()) {
    size_t colon = search.find(':', start);
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry means the current directory; the "./" keeps the start from
    // searching PATH again for a bare name.
    std::string candidate = (dir.empty() ? "." : dir) + (dir.ends_with('/') ? "" : "/") + "kyn-core";
    if (isRegularFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Fail("kyn-core not found: set KYN_CORE_PATH or put kyn-core on PATH");
}

Result<std::unique_ptr<CoreProcess>> CoreProcess::start(const std::string& executable, const std::string& workspace,
                                                        Options options) {
  // A kyn-core that has gone must give a write error, not end kyn-team.
  IgnoreSigpipe();
  ProcessOptions opts;
  // The child starts in the workspace: a relative path must keep naming the file
  // that was found from here.
  std::string program = executable;
  if (!program.starts_with('/')) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return Fail(SystemError(errno).Wrap("start kyn-core --stdio"));
    program = std::string(cwd) + "/" + program;
  }
  opts.argv = {program, "--stdio"};
  opts.cwd = workspace;
  std::vector<std::string> environ;
  for (auto& entry : env::Environ()) {
    if (entry.starts_with("KYN_CORE_STORE_DIR=") || entry.starts_with("KYN_STORE_DIR=")) continue;
    environ.push_back(std::move(entry));
  }
  env::Set(environ, "KYN_WORKSPACE_ROOT", workspace);
  opts.env = std::move(environ);
  opts.stdinSetup = StdioSetup::Pipe();
  opts.stdoutSetup = StdioSetup::Pipe();
  opts.stderrSetup = StdioSetup::Inherit();
  opts.dieWithParent = true;

  std::unique_ptr<CoreProcess> link(new CoreProcess());
  link->options_ = options;
  auto child = Process::Start(opts);
  if (!child) return Fail(child.error().Wrap("start kyn-core --stdio"));
  link->child_ = std::move(*child);
  link->stdin_ = UniqueFd(link->child_->TakeStdin());
  if (!link->stdin_) return Fail("core stdin unavailable");
  UniqueFd out(link->child_->TakeStdout());
  if (!out) return Fail("core stdout unavailable");

  link->stopReader_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!link->stopReader_) return Fail(SystemError(errno).Wrap("start core reader"));
  link->queue_ = std::make_shared<Channel<Entry>>(std::numeric_limits<size_t>::max());
  try {
    link->reader_ = std::thread([queue = link->queue_, out = std::move(out), stop = link->stopReader_.Get()] {
      FrameReader frames(out.Get());
      frames.setStopFd(stop);
      while (true) {
        Entry entry = frames.next();
        bool failed = !entry.has_value();
        if (!queue->Send(std::move(entry)) || failed) break;
      }
      queue->Close();
      // `out` closes with the lambda.
    });
  } catch (const std::system_error& e) {
    return Fail(Error(e.what()).Wrap("start core reader"));
  }
  return link;
}

CoreProcess::~CoreProcess() {
  if (child_) {
    if (!child_->Exited()) {
      if (::kill(child_->Pid(), SIGKILL) != 0 && errno != ESRCH) {
        reportStderr("core cleanup: " + std::string(std::strerror(errno)) + "\n");
      }
    }
    child_->Wait();
  }
  if (queue_) queue_->Close();
  if (reader_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopReader_.Get(), &one, sizeof one);
    reader_.join();
  }
}

pid_t CoreProcess::pid() const {
  return child_ ? child_->Pid() : -1;
}

Result<Json> CoreProcess::call(std::string_view method, const Json& params) {
  return call(method, params, Context::Background());
}

Result<Json> CoreProcess::call(std::string_view method, const Json& params, const Context& ctx) {
  if (uncertain_) return Fail(kUncertain);
  if (!IsTeamMethod(method)) return Fail(kOutsideAllowlist);
  uint64_t id = ++counter_;
  Json request = Json::object();
  request["id"] = id;
  request["method"] = std::string(method);
  request["params"] = params;
  KYN_TRY(write_frame(stdin_.Get(), request));

  auto deadline = std::chrono::steady_clock::now() + options_.callLimit;
  while (true) {
    auto remaining = deadline - std::chrono::steady_clock::now();
    auto entry = remaining > Duration::zero() ? queue_->RecvFor(std::chrono::duration_cast<Duration>(remaining), ctx)
                                              : Result<Entry>(std::unexpected(Error("deadline")));
    if (!entry || !*entry) {
      uncertain_ = true;
      return Fail(kLost);
    }
    const Json& message = **entry;
    bool hasMethod = message.is_object() && message.contains("method");
    if (!hasMethod) return decode_core_response(message, id);
    auto sender = message.find("id");
    if (sender == message.end() || sender->is_null()) continue;  // a notification
    Json refusal = Json::object();
    refusal["error"] = Json{{"code", -32601}, {"message", "host capability unavailable in kyn-team CLI"}};
    refusal["id"] = *sender;
    KYN_TRY(write_frame(stdin_.Get(), refusal));
  }
}

}  // namespace kyn::team::core_client::process
