#pragma once
// Zip archives built whole in memory, so a failure never leaves half an archive on disk.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

// An entry of an archive, as the page hands it over.
struct ZipEntry {
  std::string Name;
  std::string Content;
  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};
KYN_RECORD_FIELDS(ZipEntry, json::Field("name", &Self::Name, json::Read::Exact),
                  json::Field("content", &Self::Content, json::Read::Exact));

class ZipBuilder {
 public:
  ZipBuilder();
  ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // One deflate-compressed entry stamped with the current time. The bytes are copied.
  Status Add(std::string_view name, std::string_view bytes);
  // Closes the archive and answers its bytes; the builder is spent afterwards.
  Result<std::string> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyn::app
