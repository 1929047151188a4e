#pragma once

#include "app/snapshot/bootstrap_state.h"

namespace kyn::app {

// Every snapshot leaving the back end passes here: lists present, modes canonical,
// allowAll agreeing with the sandbox mode, messages with update time and summary.
BootstrapState normalizeBootstrapState(BootstrapState state);

}  // namespace kyn::app
