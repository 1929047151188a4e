// .kyn.json, kyn-core's configuration file, as the app reads it and writes its own keys
// into it: a file that cannot be read as an object is left exactly as it was; otherwise
// every member that is not the app's keeps its value.

#include "app/core/config.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app;

KYN_FUZZ_TARGET(core_config) {
  std::string_view text = fuzz::Bytes(data, size);
  coreConfig c = decodeCoreConfig(text);
  for (const auto& m : c.Models) (void)maskKey(m.APIKey);

  static fuzz::TempDir dir;
  std::string path = dir.path() + "/.kyn.json";
  FUZZ_CHECK(WriteFileAtomic(path, text).has_value(), "cannot lay out the input");
  auto before = fuzz::Snapshot(dir.path());
  Json changes = {{"gui_language", "en"}, {"log_dir", nullptr}};
  if (!writeAppConfigKeys(path, changes)) {
    FUZZ_CHECK(fuzz::Snapshot(dir.path()) == before, "a refused configuration file was changed");
    dir.Clear();
    return 0;
  }
  auto written = ReadFile(path);
  auto now = written ? ParseJson(*written) : Fail("unreadable");
  FUZZ_CHECK(now && now->is_object(), "the written configuration is not a JSON object");
  FUZZ_CHECK((*now)["gui_language"] == "en" && !now->contains("log_dir"), "the app's keys were not written");
  auto old = ParseJson(text);
  if (old && old->is_object()) {
    for (auto it = old->begin(); it != old->end(); ++it) {
      if (it.key() == "gui_language" || it.key() == "log_dir") continue;
      FUZZ_CHECK(now->contains(it.key()) && (*now)[it.key()] == it.value(), "kyn-core's member changed: " + it.key());
    }
  }
  dir.Clear();
  return 0;
}
