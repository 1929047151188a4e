/*
 * Sends JSON text through the record and back, then compares the result with the exact text
 * expected. This checks reading and writing in one pass, including key order and defaults.
 */
#include "adapter/records_diagnostics.h"

#include <gtest/gtest.h>

namespace kyn::adapter {
namespace {

// kyn-core's start-up answer, byte for byte; a member of the wrong type keeps its default.
TEST(StartupDiagnosticsRecord, IsWrittenAndReadByteForByte) {
  // The first input has the keys in reverse order plus an unknown one, the second has none, and
  // the third holds a number, a null and an array where strings belong.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"arch":"amd64","os":"linux","migration_marker":"m","sandbox_backend":"bwrap","store_dir":"/s",)"
       R"("protocol_version":"3","manifest_version":"1.2","binary_path":"/b","extra":1})",
       R"({"binary_path":"/b","manifest_version":"1.2","protocol_version":"3","store_dir":"/s",)"
       R"("sandbox_backend":"bwrap","migration_marker":"m","os":"linux","arch":"amd64"})"},
      {"{}", R"({"binary_path":"","manifest_version":"","protocol_version":"","store_dir":"","sandbox_backend":"",)"
             R"("migration_marker":"","os":"","arch":""})"},
      {R"({"binary_path":1,"os":null,"arch":["x"]})",
       R"({"binary_path":"","manifest_version":"","protocol_version":"","store_dir":"","sandbox_backend":"",)"
       R"("migration_marker":"","os":"","arch":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Parentheses matter: Json{...} could wrap the value in a one-element array.
    EXPECT_EQ(Json(Json::parse(c.in).get<StartupDiagnosticsResult>()).dump(), c.out);
  }
}

}  // namespace
}  // namespace kyn::adapter
