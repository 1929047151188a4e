/*
 * Resolves a subscription's usable id; a whitespace-only SubscriptionID falls through to ID.
 */
#include "coreapi/turn.h"

#include "coreapi/text.h"

namespace kyn::coreapi {

std::string EventSubscribeResult::Effective() const {
  std::string id = Trim(SubscriptionID);
  return id.empty() ? Trim(ID) : id;
}

}  // namespace kyn::coreapi
