#pragma once
// Signs the desktop in to the hosted account service through the browser, keeps the
// session in the credentials vault, and serves the appearance, portal links and
// plugin-market sessions that hang off it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "account/transport.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "coreapi/capability_requests.h"

namespace kyn::account {

// A call that reached the service and failed: its status and the service's code.
struct ApiError {
  int Status = 0;
  std::string Code;
};
Error makeApiError(int status, const std::string& code);
std::optional<ApiError> asApiError(const Error& err);
// Network failures, 429 and 5xx: worth asking again later.
bool retryableFlowPoll(const Error& err);
bool retryableProfileSync(const Error& err);

struct State {
  bool loggedIn = false;
  std::string userId, email, displayName, profileError, avatarUrl;
};
KYN_RECORD_FIELDS(State, KYN_FIELD(loggedIn), KYN_FIELD(userId), KYN_FIELD(email), KYN_FIELD(displayName),
                  KYN_FIELD(profileError, json::Emit::OmitEmpty), KYN_FIELD(avatarUrl, json::Emit::OmitEmpty));
KYN_PAGE_NAME(State, AccountState);

struct AgentAppearance {
  std::string language, theme, diffTheme;
  bool operator==(const AgentAppearance&) const = default;
};
KYN_RECORD_FIELDS(AgentAppearance, KYN_FIELD(language), KYN_FIELD(theme), KYN_FIELD(diffTheme));

struct AgentAppearanceSnapshot {
  std::string Scope;  // 64 hex; empty when nobody is signed in
  AgentAppearance Appearance;
  bool operator==(const AgentAppearanceSnapshot&) const = default;
};

struct PluginMarketIdentity {
  std::string origin, subjectId, environmentId;
};
KYN_RECORD_FIELDS(PluginMarketIdentity, KYN_FIELD(origin), KYN_FIELD(subjectId), KYN_FIELD(environmentId));

struct Session {
  std::optional<AgentAppearance> agent_appearance;
  std::string device_id;
  std::map<std::string, PluginMarketIdentity> plugin_markets;
  std::string access_token;
  std::string refresh_token;
  int64_t access_token_expires_in = 0;
  Time expires_at;
  std::string email;
};
KYN_RECORD_FIELDS(Session, KYN_FIELD(agent_appearance, json::Emit::OmitAbsent),
                  KYN_FIELD(device_id, json::Emit::OmitEmpty), KYN_FIELD(plugin_markets, json::Emit::OmitEmpty),
                  KYN_FIELD(access_token), KYN_FIELD(refresh_token), KYN_FIELD(access_token_expires_in),
                  KYN_FIELD(expires_at), KYN_FIELD(email, json::Emit::OmitEmpty));
KYN_RECORD_OBJECT(Session, "session is not an object");
AgentAppearanceSnapshot appearanceSnapshot(const std::optional<Session>& s);

using MarketAccess = coreapi::PluginMarketAccess;

// One stored text: the session.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::string> Get() = 0;  // empty when absent
  virtual Status Set(const std::string& text) = 0;
  virtual Status Delete() = 0;
};
// The credentials vault, entry (service, "session").
std::shared_ptr<SecretStore> systemStore(std::string service);

struct Options {
  std::string productionOrigin;                   // used when KYN_ACCOUNT_BASE_URL is empty
  std::string testOrigin;                         // its portal may live on the test portal hosts
  Clock* clock = nullptr;                         // the real clock when null
  std::shared_ptr<SecretStore> store;             // the vault when null
  std::function<Result<std::string>()> hostName;  // gethostname when null
};

class Manager {
 public:
  ~Manager();
  void SetHTTPTransport(std::shared_ptr<Transport> t);

  Result<std::string> Start(const Context& ctx);
  Result<bool> Poll(const Context& ctx);
  Result<State> Status(const Context& ctx);
  kyn::Status RefreshIfExpiring(const Context& ctx, std::chrono::seconds window);
  kyn::Status Logout();

  std::pair<AgentAppearanceSnapshot, kyn::Status> CachedAgentAppearance();
  std::pair<AgentAppearanceSnapshot, kyn::Status> SyncAgentAppearance(const Context& ctx, const std::string& scope,
                                                                      std::optional<AgentAppearance> change);
  Result<std::string> AccountCenterURL(const Context& ctx);
  Result<std::string> SubscriptionURL(const Context& ctx);

  Result<MarketAccess> PluginMarketAccess(const Context& ctx, const std::string& applicationId);
  Result<MarketAccess> PluginMarketLocalAccess(const std::string& applicationId);

  const std::string& serviceOrigin() const;
  const std::string& serviceName() const;

  struct Impl;

 private:
  friend Result<std::unique_ptr<Manager>> New(const std::string& clientName, Options opts);
  Manager() = default;
  std::unique_ptr<Impl> impl_;
};

// clientName: "kyn-desktop", "kyn-desktop-beta", "kyn-desktop-dev" or "kyn-cli"; the
// origin comes from KYN_ACCOUNT_BASE_URL.
Result<std::unique_ptr<Manager>> New(const std::string& clientName, Options opts = {});
// The origin without trailing "/"; http only on loopback.
Result<std::string> normalizeOrigin(const std::string& base, const std::string& productionOrigin);

}  // namespace kyn::account
