#pragma once
// The manager's inside, shared by its source files.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/account.h"
#include "account/url.h"
#include "base/mutex.h"

namespace kyn::account {

// An error whose text is its code, as the service's callers match them.
inline Error codeError(const std::string& code) {
  return Error(code, code);
}

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(const std::string& in);

struct Flow {
  std::string ID;
  Time Deadline;
  Time nextPoll;  // zero time: at once
  int rateStrikes = 0;
  std::string ticket;
};

struct Manager::Impl {
  Mutex mu;  // held for every operation, network calls included
  std::string base, name, service, productionOrigin, testOrigin;
  Clock* clock = nullptr;
  std::shared_ptr<SecretStore> store;
  std::function<Result<std::string>()> hostName;
  std::optional<Flow> flow KYN_GUARDED_BY(mu);
  Mutex transportMu;
  std::shared_ptr<Transport> transport KYN_GUARDED_BY(transportMu);

  // body and data may be null: no body sent, no data expected.
  kyn::Status call(const Context& ctx, const std::string& method, const std::string& path, const std::string& token,
                   const Json* body, Json* data);
  Result<std::optional<Session>> agentSession();
  kyn::Status persist(Session& s);
  kyn::Status writeSession(const Session& s);
  kyn::Status refresh(const Context& ctx, Session& s);
  bool expiringSoon(const Session& s) const;
  Result<State> profile(const Context& ctx, const std::string& token);
  Result<bool> exchange(const Context& ctx) KYN_REQUIRES(mu);
  std::chrono::seconds flowPollDelay(Flow& f, const Error& err);
  Result<std::string> portalURL(const Context& ctx, const std::string& target);
  bool portalOriginAllowed(const URL& portal) const;
};

}  // namespace kyn::account
