#include "sandbox/policy.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kyn::sandbox {
namespace {

// kyn-core's wire form, byte for byte: empty members are left out, members of the wrong
// type keep their defaults.
template <class T>
void expectRecords(const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Json(Json::parse(in).template get<T>()).dump(), out);
  }
}

TEST(SandboxPolicy, IsWrittenAndReadByteForByte) {
  expectRecords<Policy>({
      {R"({"allow_network":true,"writable_roots":["/w","/tmp"],"workspace_root":"/w","mode":"workspace-write"})",
       R"({"mode":"workspace-write","workspace_root":"/w","writable_roots":["/w","/tmp"],"allow_network":true})"},
      {"{}", R"({"mode":""})"},
      {R"({"mode":"read-only","workspace_root":"","writable_roots":[],"allow_network":false})",
       R"({"mode":"read-only"})"},
      {R"({"mode":3,"writable_roots":"/w","allow_network":"yes"})", R"({"mode":""})"},
  });
}

}  // namespace
}  // namespace kyn::sandbox
