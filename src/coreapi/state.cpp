/*
 * Holds StateSnapshot's out-of-line definitions, including its member-by-member equality.
 */
#include "coreapi/state.h"

namespace kyn::coreapi {

KYN_RECORD_MEMBERS_DEFAULT(StateSnapshot);
bool StateSnapshot::operator==(const StateSnapshot&) const = default;

}  // namespace kyn::coreapi
