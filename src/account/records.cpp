/*
 * Turns account state and service failures into values that other code can compare. The scope of
 * an appearance snapshot is a SHA-256 hex digest, so it shows no raw id, email or token.
 * makeApiError packs an HTTP failure into an error code and asApiError unpacks it from the error
 * or one of its causes, so the two must keep to one format; the retry checks rest on it.
 */
#include <openssl/sha.h>

#include "account/account.h"
#include "account/manager_impl.h"
#include "base/text.h"

namespace kyn::account {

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
  // Device id first, then the cleaned email, then the refresh token, so sessions with one device
  // id share a scope whatever their email.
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
    // 12 is the length of "account.api:". In "account.api:503:BUSY" the next colon is at 15, which
    // gives status 503 and code BUSY; a colon inside the code stays in it.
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
