/*
 * Turns the update proxy settings in the config file into a transport. updateProxyRaw reads the
 * two fields, newEgressTransport chooses between direct and proxied, and parseUpdateProxyEndpoint
 * checks an address before it is used. Its refusals quote the address through withoutUserInfo.
 */
#include "app/core/egress.h"

#include "app/core/json_document.h"
#include "app/core/path_text.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace kyn::app {

std::string withoutUserInfo(std::string_view address) {
  std::string a(address);
  auto scheme = a.find("://");
  size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  auto end = a.find_first_of("/?#", hostStart);
  auto at = a.rfind('@', end == std::string::npos ? a.size() : end);
  if (at != std::string::npos && at >= hostStart) a.erase(hostStart, at + 1 - hostStart);
  return a;
}

Result<std::string> parseUpdateProxyEndpoint(std::string_view addressIn) {
  std::string address = trimSpace(addressIn);
  auto scheme = address.find("://");
  // "localhost:7890" reads as the scheme "localhost", which is no proxy scheme.
  if (auto colon = address.find(':');
      scheme == std::string::npos && colon != std::string::npos && colon > 0 && IsAsciiAlpha(address[0]) &&
      address.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon) {
    return Fail("更新代理地址仅支持 http/https: " + withoutUserInfo(address));
  }
  if (scheme == std::string::npos || scheme == 0 || address.find_first_of(" \t\r\n") != std::string::npos) {
    return Fail("更新代理地址非法: invalid proxy address " + withoutUserInfo(address));
  }
  std::string name = toLowerASCII(address.substr(0, scheme));
  if (name != "http" && name != "https") return Fail("更新代理地址仅支持 http/https: " + withoutUserInfo(address));
  std::string rest = address.substr(scheme + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  // Colons inside brackets belong to an IPv6 address: "[::1]:7890" gives "[::1]", while "h:7890"
  // is cut to "h".
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') == std::string::npos ? host.size() : host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host.erase(colon);
  }
  if (host.empty() || host == "[]") return Fail("更新代理地址缺少主机名: " + withoutUserInfo(address));
  // The host was split off only for checking; the trimmed address is returned whole, user info
  // included.
  return address;
}

Result<UpdateProxySetting> updateProxyRaw(const std::string& configFile) {
  UpdateProxySetting out;
  // A missing or blank file means nothing was set and gives the defaults, not an error.
  if (!PathExists(configFile)) return out;
  auto text = ReadFile(configFile, kSettingsDocumentLimit);
  if (!text) return Fail(text.error().Wrap("read update proxy config"));
  if (trimSpace(*text).empty()) return out;
  // Parsing without exceptions yields a discarded value on bad JSON, which is no object and so
  // fails below.
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return Fail(Error("config is not a JSON object").Wrap("read update proxy config"));
  auto enabled = doc.find("update_proxy_enabled");
  // Only a JSON true switches it on; 1 or "true" doesn't.
  out.enabled = enabled != doc.end() && enabled->is_boolean() && enabled->get<bool>();
  auto url = doc.find("update_proxy_url");
  if (url != doc.end() && url->is_string()) out.address = url->get<std::string>();
  return out;
}

Result<EgressTransport> newEgressTransport(bool enabled, std::string_view address) {
  // When off, the address isn't even checked, so a malformed one does no harm.
  if (!enabled) return EgressTransport{};
  // Switched on but left blank: the settings page refuses to save that, so go direct.
  if (trimSpace(address).empty()) return EgressTransport{};
  return EgressTransport{KYN_TRY(parseUpdateProxyEndpoint(address))};
}

Result<EgressTransport> egressTransportFromConfig(const std::string& configFile) {
  // An unreadable config is passed on as a failure instead of silently going direct.
  UpdateProxySetting setting = KYN_TRY(updateProxyRaw(configFile));
  return newEgressTransport(setting.enabled, setting.address);
}

}  // namespace kyn::app
