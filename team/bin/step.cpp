/*
 * Runs one role of a stored session and saves after each change of state, so the file shows how
 * far the step came. Loading and the probe precede begin, so their failures leave the file
 * untouched. Once begun, an error from runAgent is recorded with fail and still returned.
 */
#include "team/bin/step.h"

#include "base/utf8.h"
#include "team/bin/redact.h"
#include "team/core/session_json.h"
#include "team/core_client/core_client.h"

namespace kyn::team {

namespace {

// Spawn to finish; the full output never leaves this function.
Status runAgent(core_client::CoreClient& client, core::TeamSession& session, const core::Role& role,
                const store::Store& store) {
  std::string agent = KYN_TRY(client.spawn(role.core_role, session.input()));
  KYN_TRY(session.bind(agent));
  KYN_TRY(store.save(session));
  std::string output = KYN_TRY(client.run(agent));
  // Redacted before the cut: half a secret would no longer match its value.
  std::string summary(utf8::TruncateRunes(redact(output), kSummaryLimit));
  return session.finish(summary);
}

}  // namespace

Result<Json> step(const store::Store& store, std::string_view id, core_client::Rpc& transport) {
  core::TeamSession session = KYN_TRY(store.load(id));
  core_client::CoreClient client(transport);
  KYN_TRY(client.probe());
  core::Role role = KYN_TRY(session.begin());
  KYN_TRY(store.save(session));

  if (auto done = runAgent(client, session, role, store); !done) {
    session.fail();
    KYN_TRY(store.save(session));
    return Fail(done.error());
  }
  KYN_TRY(store.save(session));
  return core::SessionValue(session);
}

}  // namespace kyn::team
