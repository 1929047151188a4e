// The file that remembers the last workspace and session: a selection that reads is
// written and read back the same; a second write of it changes nothing.

#include <sys/stat.h>

#include "app/workspace/workspace_selection.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app;

KYN_FUZZ_TARGET(workspace_selection) {
  auto selection = decodeWorkspaceSelection(fuzz::Bytes(data, size));
  if (!selection) return 0;
  static fuzz::TempDir dir;
  std::string path = dir.path() + "/.kyn.json.desktop-state.json";
  FUZZ_CHECK(writeWorkspaceSelection(path, selection->first, selection->second).has_value(),
             "the selection cannot be written");
  auto bytes = ReadFile(path);
  FUZZ_CHECK(bytes.has_value(), "the written selection cannot be read");
  auto again = decodeWorkspaceSelection(*bytes);
  FUZZ_CHECK(again && *again == *selection, "read -> write -> read changed the selection");
  auto before = fuzz::Snapshot(dir.path());
  FUZZ_CHECK(writeWorkspaceSelection(path, selection->first, selection->second).has_value(), "the second write fails");
  FUZZ_CHECK(fuzz::Snapshot(dir.path()) == before, "writing the same selection again changed the folder");
  dir.Clear();
  return 0;
}
