// The settings documents (kyn-core's configuration file as the app edits it, and a
// workspace's .kyn/settings.json): a document that loads keeps every value through a
// save, and its saved form loads and saves to the same bytes.

#include "app/settings/settings_documents.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app;

KYN_FUZZ_TARGET(settings_document) {
  static fuzz::TempDir dir;
  std::string path = dir.path() + "/settings.json";
  FUZZ_CHECK(WriteFileAtomic(path, fuzz::Bytes(data, size)).has_value(), "cannot lay out the input");
  auto doc = loadJSONDocument(path);
  if (!doc) {
    dir.Clear();
    return 0;
  }
  (void)decodeWorkspaceSettings(*doc, "light");
  (void)decodeGlobalPersona(*doc);
  (void)loadJSONInt(*doc, "prompt_timeout_secs", 7);

  std::string saved = encodeJSONDocument(*doc);
  auto parsed = ParseJson(saved);
  FUZZ_CHECK(parsed && parsed->is_object(), "a saved document is not a JSON object:\n" + saved);
  FUZZ_CHECK(parsed->size() == doc->size(), "a saved document lost or gained members");
  for (const auto& [key, raw] : *doc) {
    auto value = ParseJson(raw);
    FUZZ_CHECK(value.has_value(), "a member's kept text is not JSON: " + raw);
    FUZZ_CHECK(parsed->contains(key) && (*parsed)[key] == *value, "a saved document changed the member " + key);
  }
  FUZZ_CHECK(writeJSONDocument(path, *doc).has_value(), "a loaded document cannot be saved");
  auto again = loadJSONDocument(path);
  FUZZ_CHECK(again.has_value(), "a saved document does not load");
  FUZZ_CHECK(encodeJSONDocument(*again) == saved, "load -> save -> load is not stable");
  dir.Clear();
  return 0;
}
