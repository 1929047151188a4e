// Uses of the state store's lock token, each fault planted by -DFAULT=<n>: clang's lock
// analysis must refuse every fault and accept the file without one.
#include <thread>

#include "app/state/state_store.h"

namespace kyn::app {

std::string currentLocked(const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) {
  return lk->currentSessionID;
}

void selectLocked(StateWriteLock& lk, const std::string& id) KYN_REQUIRES(lk) {
  lk->currentSessionID = id;
  // A write token is a read token too.
  (void)currentLocked(lk);
}

std::string uses(StateStore& store) {
  store.Write([](StateWriteLock& lk) KYN_REQUIRES(lk) {
    selectLocked(lk, "s1");
    lk.After([] {});
#if FAULT == 1
    // Run once the lock is let go: the token it kept proves nothing then.
    lk.After([&lk] { selectLocked(lk, "s2"); });
#elif FAULT == 2
    std::thread([&lk] { (void)currentLocked(lk); }).join();
#endif
  });
#if FAULT == 3
  // A callback that hands its token on must say it holds it.
  store.Write([](StateWriteLock& lk) { selectLocked(lk, "s3"); });
#endif
  return store.Read([](const StateReadLock& lk) KYN_REQUIRES_SHARED(lk) { return currentLocked(lk); });
}

}  // namespace kyn::app
