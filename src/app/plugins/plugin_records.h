#pragma once
// What kyn-core answers about plugins, decoded for the page. Members keep the
// names kyn-core sends, so the page reads the same keys.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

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

struct PluginSearchResult {
  std::vector<PluginIndexEntry> results;
  int64_t total = 0;
  std::string index_url;
  friend bool operator==(const PluginSearchResult&, const PluginSearchResult&) = default;
};

void to_json(Json& j, const PluginInstallResult& r);
void to_json(Json& j, const PluginDetail& d);
void to_json(Json& j, const PluginIndexEntry& e);
void to_json(Json& j, const PluginSearchResult& r);

// Strict readers: a member of the wrong type fails the whole answer; a missing or
// null member stays empty. Texts are kept as received.
Result<PluginInstallResult> decodeInstallResult(const Json& answer);
// A null answer is an empty list.
Result<std::vector<PluginDetail>> decodePluginList(const Json& answer);
Result<PluginSearchResult> decodeSearchResult(const Json& answer);

}  // namespace kyn::app::plugins
