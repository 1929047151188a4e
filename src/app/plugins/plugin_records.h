#pragma once
// What kyn-core answers about plugins, decoded for the page. Members keep the
// names kyn-core sends, so the page reads the same keys.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app::plugins {

struct PluginInstallResult {
  std::string name;
  std::string version;
  bool installed = false;
  bool mcp_registered = false;
  std::vector<std::string> skills_installed;
  std::string path;
  friend bool operator==(const PluginInstallResult&, const PluginInstallResult&) = default;
};
KYN_RECORD_FIELDS(PluginInstallResult, KYN_FIELD(name), KYN_FIELD(version), KYN_FIELD(installed),
                  KYN_FIELD(mcp_registered), KYN_FIELD(skills_installed), KYN_FIELD(path));

struct PluginDetail {
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::vector<std::string> permissions;
  bool enabled = false;
  std::string source;
  std::string path;
  std::string mcp_server_name;
  std::vector<std::string> skills;
  friend bool operator==(const PluginDetail&, const PluginDetail&) = default;
};
KYN_RECORD_FIELDS(PluginDetail, KYN_FIELD(name), KYN_FIELD(description), KYN_FIELD(version), KYN_FIELD(author),
                  KYN_FIELD(permissions), KYN_FIELD(enabled), KYN_FIELD(source), KYN_FIELD(path),
                  KYN_FIELD(mcp_server_name), KYN_FIELD(skills));

struct PluginIndexEntry {
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::string source;
  std::vector<std::string> permissions;
  std::vector<std::string> tags;
  friend bool operator==(const PluginIndexEntry&, const PluginIndexEntry&) = default;
};
KYN_RECORD_FIELDS(PluginIndexEntry, KYN_FIELD(name), KYN_FIELD(description), KYN_FIELD(version), KYN_FIELD(author),
                  KYN_FIELD(source), KYN_FIELD(permissions), KYN_FIELD(tags));

struct PluginSearchResult {
  std::vector<PluginIndexEntry> results;
  int64_t total = 0;
  std::string index_url;
  friend bool operator==(const PluginSearchResult&, const PluginSearchResult&) = default;
};
KYN_RECORD_FIELDS(PluginSearchResult, KYN_FIELD(results), KYN_FIELD(total), KYN_FIELD(index_url));

// Strict readers: a member of the wrong type fails the whole answer; a missing or
// null member stays empty. Texts are kept as received.
Result<PluginInstallResult> decodeInstallResult(const Json& answer);
// A null answer is an empty list.
Result<std::vector<PluginDetail>> decodePluginList(const Json& answer);
Result<PluginSearchResult> decodeSearchResult(const Json& answer);

}  // namespace kyn::app::plugins
