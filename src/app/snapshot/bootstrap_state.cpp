/*
 * Supplies the definitions behind the KYN_RECORD_MEMBERS line inside BootstrapState.
 */
#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {

KYN_RECORD_MEMBERS_DEFAULT(BootstrapState);

}  // namespace kyn::app
