/*
 * Runs CoreFailureReason over a table of constructed errors and checks which get a reason and
 * which stay blank.
 */
#include "adapter/core_link_status.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/context.h"
#include "coreapi/sidecar/errors.h"

namespace kyn::adapter {
namespace {

TEST(CoreFailureReasonTest, WordsOnlyTheFailuresItKnows) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  // The rows that expect a reason are wrapped, so a match has to look below the outermost error.
  // The two ENOENT rows differ in the resolve code: with it the reason is kCoreFailureNotFound,
  // without it blank.
  const Case cases[] = {
      {"binary not found, wrapped",
       sidecar::KindError(sidecar::ErrBinaryNotFound, "target x86_64-unknown-linux-gnu")
           .Wrap("resolve kyn-core sidecar"),
       kCoreFailureNotFound},
      {"named executable missing",
       SysError("stat", "/opt/kyn/kyn-core", ENOENT).Wrap("resolve kyn-core sidecar").WithCode(kCoreResolveFailedCode),
       kCoreFailureNotFound},
      {"missing file elsewhere", SysError("open", "/tmp/log", ENOENT).Wrap("open core log"), ""},
      {"start timed out", DeadlineExceeded.Wrap("start kyn-core"), kCoreFailureTimedOut},
      {"checksum mismatch", sidecar::KindError(sidecar::ErrChecksumMismatch, "x"), ""},
      {"plain error", Error("spawn: permission denied"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CoreFailureReason(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace kyn::adapter
