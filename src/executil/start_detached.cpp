#include "executil/start_detached.h"

#include <memory>
#include <thread>

#include "base/log.h"

namespace kyn::executil {

Status StartDetached(ProcessOptions command) {
  command.dieWithParent = false;
  auto proc = Process::Start(command);
  if (!proc) return Fail(proc.error());
  std::shared_ptr<Process> p = std::move(*proc);
  // The Process must live until the child ends: destroying it earlier would kill it.
  std::thread([p] {
    ExitStatus st = p->Wait();
    if (!st.Success()) log::Debug("host.launcher_exited", {{"error", st.Describe()}});
  }).detach();
  return Ok();
}

}  // namespace kyn::executil
