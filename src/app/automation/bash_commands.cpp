/*
 * Runs shell commands through the gateway on background threads and folds the events that come
 * back into one shared panel state. RunBashCommand resets the panel and starts a worker, which
 * reads the stream until it closes or its context ends. bashMu_ guards the panel and runsMu_ the
 * list of workers, and the two are not held together. Workers use this object directly, so Close
 * has to join them before the members go away.
 */
#include "app/automation/bash_commands.h"

#include "adapter/gateway.h"
#include "app/core/core_calls.h"
#include "app/core/path_text.h"
#include "base/mutex.h"

namespace kyn::app::automation {

namespace {

Result<adapter::EventQueue> runBashRPC(const std::shared_ptr<adapter::bridgeRuntimeGateway>& gateway,
                                       const Context& ctx, const std::string& command) {
  if (!gateway) return Fail(runtimeCoreUnavailable());
  // The streaming call comes first and the plain one is the fallback. When both fail, the caller
  // sees the error of the second.
  if (auto events = gateway->CoreRunBashStreamRPC(ctx, command)) return events;
  return gateway->RunBash(ctx, command);
}

}  // namespace

BashCommands::~BashCommands() {
  Close();
}

std::string BashCommands::now() const {
  return FormatRFC3339(clock().Now());
}

BashState BashCommands::State() const {
  MutexLock lk(bashMu_);
  return state_;
}

void BashCommands::appendBashOutputLocked(const MutexLock&, const std::string& line) {
  std::string text = trimSpace(line);
  if (text.empty()) return;
  state_.output.push_back(std::move(text));
  // Drops from the front, so the newest lines stay: one line over the cap removes just the oldest,
  // which may be the echoed command itself.
  if (state_.output.size() > kBashOutputLines)
    state_.output.erase(state_.output.begin(), state_.output.end() - kBashOutputLines);
}

Status BashCommands::RunBashCommand(const std::string& raw) {
  std::string command = trimSpace(raw);
  if (command.empty()) return Fail("bash command is required");
  {
    MutexLock lk(bashMu_);
    state_ = BashState{command, {"$ " + command, "Connecting to Bash bridge..."}, "running", now()};
  }
  deps_.shellUpdated();
  {
    MutexLock lk(runsMu_);
    if (!closed_) {
      // Erasing a run destroys its jthread, which joins. Only runs whose flag is set are erased,
      // and setting it is the worker's last step, so the join under runsMu_ is short.
      runs_.remove_if([](const run& r) { return r.done->load(); });
      auto done = std::make_shared<std::atomic<bool>>(false);
      // Derived from stop_, so each run has its own time limit while one Cancel in Close reaches
      // them all.
      Context ctx = stop_.WithTimeout(deps_.limit);
      runs_.push_back({std::jthread([this, ctx, command, done] {
                         runBashCommand(ctx, command);
                         ctx.Cancel();
                         done->store(true);
                       }),
                       done});
    }
  }
  return Ok();
}

void BashCommands::runBashCommand(const Context& ctx, const std::string& command) {
  auto gateway = deps_.gateway ? deps_.gateway() : nullptr;
  auto events = runBashRPC(gateway, ctx, command);
  if (!events) {
    std::string text = events.error().Message();
    {
      MutexLock lk(bashMu_);
      appendBashOutputLocked(lk, text);
      state_.status = "failed";
      state_.updatedAt = now();
    }
    deps_.pushNotice("Bash Failed", text, "danger");
    deps_.shellUpdated();
    return;
  }
  bool ended = false;
  while (true) {
    auto ev = (*events)->Recv(ctx);
    if (!ev) break;  // the stream closed or the limit passed
    std::string kind = ev->Kind();
    std::string message = trimSpace(ev->EffectiveMessage());
    // Filled under the lock but sent after it is released, so a callback that calls State() does
    // not meet a held bashMu_.
    std::optional<std::pair<std::string, std::string>> notice;  // title, message
    std::string tone;
    {
      MutexLock lk(bashMu_);
      if (kind == "text.final") {
        appendBashOutputLocked(lk, message.empty() ? "Command completed" : message);
        state_.status = "completed";
        notice = {"Bash Completed", command};
        tone = "success";
        ended = true;
      } else if (kind == "request.failed") {
        std::string text = message.empty() ? "Command failed" : message;
        appendBashOutputLocked(lk, text);
        state_.status = "failed";
        notice = {"Bash Failed", text};
        tone = "danger";
        ended = true;
      } else {
        appendBashOutputLocked(lk, message);
      }
      state_.updatedAt = now();
    }
    if (notice) deps_.pushNotice(notice->first, notice->second, tone);
    deps_.shellUpdated();
  }
  // A final event does not leave the loop, so this flag tells a finished command from a stream
  // that merely stopped. The latter counts as completed, without a notice.
  if (!ended) {
    {
      MutexLock lk(bashMu_);
      state_.status = "completed";
      state_.updatedAt = now();
    }
    deps_.shellUpdated();
  }
}

void BashCommands::Close() {
  std::list<run> running;
  {
    MutexLock lk(runsMu_);
    closed_ = true;
    stop_.Cancel();
    running.swap(runs_);
  }
  // Joined outside runsMu_, on a list swapped out under it. A later Close finds nothing left to
  // join.
  for (auto& r : running) r.thread.join();
}

}  // namespace kyn::app::automation
