// The automation store file: reading never fails, and a store that reads is written and
// read back to the same bytes.

#include "app/automation/templates.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app::automation;

KYN_FUZZ_TARGET(automation_store) {
  static fuzz::TempDir dir;
  std::string path = dir.path() + "/automations.json";
  FUZZ_CHECK(WriteFileAtomic(path, fuzz::Bytes(data, size)).has_value(), "cannot lay out the input");
  auto state = loadAutomationStore(path);
  std::string once = encodeAutomationStore(state);
  FUZZ_CHECK(saveAutomationStore(path, state).has_value(), "a store that was read cannot be saved");
  auto again = loadAutomationStore(path);
  FUZZ_CHECK(encodeAutomationStore(again) == once, "read -> write -> read changed the store:\n" + once);
  auto zone = cron::Zone::UTC();
  if (state.templates)
    for (const auto& t : *state.templates)
      (void)computeNextRunAt(t.schedule, t.enabled, Time::FromUnix(1'700'000'000, 0), zone);
  dir.Clear();
  return 0;
}
