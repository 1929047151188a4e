#include <map>
#include <regex>

#include "account/url.h"
#include "app/account/account_service.h"
#include "app/core/buildinfo.h"

namespace kyn::app {

namespace {

std::string expectedScheme(const std::string& channel) {
  if (channel == "stable") return "kynagent";
  if (channel == "beta") return "kynagent-beta";
  if (channel == "dev") return "kynagent-dev";
  return "";
}

}  // namespace

std::optional<PluginMarketOpenRequest> parsePluginMarketURL(std::string_view link, const BuildMetadata& build) {
  static const std::regex idRe(R"(^[a-z0-9]+(?:-[a-z0-9]+)*\.[a-z0-9]+(?:-[a-z0-9]+)*$)");
  static const std::regex semverRe(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  static const std::regex digestRe("^[a-f0-9]{64}$");
  std::string scheme = expectedScheme(build.UpdateChannel);
  if (scheme.empty() || link.size() > 1024) return std::nullopt;
  auto u = account::ParseURL(link);
  if (!u || u->scheme != scheme || u->opaque || u->host != "plugin-install" || !u->port.empty() ||
      link.find("plugin-install:") != std::string_view::npos || !u->path.empty() || u->hasUserinfo || u->hasFragment) {
    return std::nullopt;
  }
  auto query = account::ParseQuery(u->query);
  if (!query || query->size() != 4) return std::nullopt;
  std::map<std::string, std::string> values;
  for (const auto& [k, v] : *query) {
    if (!values.emplace(k, v).second) return std::nullopt;
  }
  for (const char* key : {"id", "version", "digest", "environment"}) {
    if (!values.count(key)) return std::nullopt;
  }
  const std::string& id = values["id"];
  const std::string& version = values["version"];
  if (id.size() > 128 || !std::regex_match(id, idRe)) return std::nullopt;
  if (version.size() > 128 || !std::regex_match(version, semverRe)) return std::nullopt;
  if (!std::regex_match(values["digest"], digestRe)) return std::nullopt;
  if (values["environment"] != build.Environment) return std::nullopt;
  PluginMarketOpenRequest r;
  r.pluginId = id;
  r.version = version;
  r.manifestDigest = values["digest"];
  return r;
}

}  // namespace kyn::app
