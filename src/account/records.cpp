#include <openssl/sha.h>

#include "account/account.h"
#include "account/manager_impl.h"
#include "base/text.h"

namespace kyn::account {

void to_json(Json& j, const Session& s) {
  j = Json::object();
  if (s.agent_appearance) j["agent_appearance"] = *s.agent_appearance;
  json::PutOmitEmpty(j, "device_id", s.device_id);
  if (!s.plugin_markets.empty()) {
    Json& m = j["plugin_markets"] = Json::object();
    for (const auto& [app, id] : s.plugin_markets) {
      m[app] = Json{{"origin", id.origin}, {"subjectId", id.subjectId}, {"environmentId", id.environmentId}};
    }
  }
  j["access_token"] = s.access_token;
  j["refresh_token"] = s.refresh_token;
  j["access_token_expires_in"] = s.access_token_expires_in;
  j["expires_at"] = FormatRFC3339Nano(s.expires_at);
  json::PutOmitEmpty(j, "email", s.email);
}

void from_json(const Json& j, Session& s) {
  if (!j.is_object()) throw std::invalid_argument("session is not an object");
  if (auto it = j.find("agent_appearance"); it != j.end() && it->is_object())
    s.agent_appearance = it->get<AgentAppearance>();
  s.device_id = json::String(j, "device_id");
  if (auto it = j.find("plugin_markets"); it != j.end() && it->is_object()) {
    for (const auto& [app, id] : it->items()) {
      s.plugin_markets[app] = {json::String(id, "origin"), json::String(id, "subjectId"),
                               json::String(id, "environmentId")};
    }
  }
  s.access_token = json::String(j, "access_token");
  s.refresh_token = json::String(j, "refresh_token");
  s.access_token_expires_in = json::Int(j, "access_token_expires_in");
  if (auto t = ParseRFC3339(json::String(j, "expires_at"))) s.expires_at = *t;
  s.email = json::String(j, "email");
}

std::string sha256Hex(const std::string& in) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

AgentAppearanceSnapshot appearanceSnapshot(const std::optional<Session>& s) {
  AgentAppearanceSnapshot snap;
  if (!s) return snap;
  snap.Appearance = s->agent_appearance ? *s->agent_appearance : AgentAppearance{"zh", "system", "github"};
  std::string email = Trim(s->email);
  email = AsciiLower(email);
  const std::string& who = !s->device_id.empty() ? s->device_id : !email.empty() ? email : s->refresh_token;
  snap.Scope = sha256Hex(who);
  return snap;
}

Error makeApiError(int status, const std::string& code) {
  return Error("account: " + code + " (HTTP " + std::to_string(status) + ")",
               "account.api:" + std::to_string(status) + ":" + code);
}

std::optional<ApiError> asApiError(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause()) {
    const std::string& c = e->OwnCode();
    if (!c.starts_with("account.api:")) continue;
    auto colon = c.find(':', 12);
    ApiError out;
    out.Status = std::stoi(c.substr(12, colon - 12));
    out.Code = c.substr(colon + 1);
    return out;
  }
  return std::nullopt;
}

bool retryableFlowPoll(const Error& err) {
  if (err.Code() == "ACCOUNT_NETWORK_ERROR") return true;
  auto api = asApiError(err);
  return api && (api->Status == 429 || api->Status >= 500);
}

bool retryableProfileSync(const Error& err) {
  return retryableFlowPoll(err);
}

}  // namespace kyn::account
