#pragma once
// The application's one recording service and its loopback endpoint, started before the
// bridge service so that kyn-core is started knowing where to ask.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"

namespace kyn::app::recording {

class Service;
struct NativeFunctions;

// Opens the service in "<state home>/recording", serves the endpoint and fills the host
// slot. Answers the stop function (run once, at shutdown). On failure nothing is left
// running and the slot stays empty.
Result<std::function<void()>> StartRecordingHost(const std::string& identity, NativeFunctions native,
                                                 const std::string& stateHome = {});

// The service in the host slot; null when the host did not start.
std::shared_ptr<Service> hostService();
// What kyn-core's environment gets: KYN_RECORDING_HOST with the endpoint's address, or
// nothing. Only kyn-core gets it: terminals and other children must not record the screen.
std::map<std::string, std::string> hostChildEnvironment();

// Tests put their own service into the slot (null empties it).
void setHostForTesting(std::shared_ptr<Service> service, std::string address = {});

}  // namespace kyn::app::recording
