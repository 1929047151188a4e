/*
 * Opens the recording service, serves its endpoint, and only when both have worked puts the
 * service and the address into one slot shared by the whole process. The other functions read or
 * replace that slot under its mutex. The stop function closes the service before the endpoint.
 */
#include "app/recording/recording_host.h"

#include <mutex>

#include "app/core/channel.h"
#include "app/recording/recording_endpoint.h"
#include "app/recording/recording_service.h"
#include "base/log.h"
#include "base/mutex.h"

namespace kyn::app::recording {

namespace {

struct HostSlot {
  Mutex mu;
  std::shared_ptr<Service> service KYN_GUARDED_BY(mu);
  std::string address KYN_GUARDED_BY(mu);
};

// Built at the first call, so it does not depend on the order in which globals are set up.
HostSlot& slot() {
  static HostSlot s;
  return s;
}

}  // namespace

Result<std::function<void()>> StartRecordingHost(const std::string& identity, NativeFunctions native,
                                                 const std::string& stateHome) {
  std::string home = stateHome;
  if (home.empty()) home = KYN_TRY(channelStateHomeDir());
  auto made = Service::New(home + "/recording", {.native = std::move(native)});
  if (!made) return Fail(made.error());
  std::shared_ptr<Service> service = std::move(*made);
  service->SetIdentity(identity);
  auto endpoint = Serve(*service);
  if (!endpoint) {
    (void)service->Close();
    return Fail(endpoint.error());
  }
  {
    MutexLock lk(slot().mu);
    slot().service = service;
    slot().address = endpoint->address;
  }
  // std::function needs a callable it can copy, and a once_flag cannot be copied. Behind a shared
  // pointer, copies of the stop function use the same flag.
  auto once = std::make_shared<std::once_flag>();
  return std::function<void()>([service, close = endpoint->close, once] {
    std::call_once(*once, [&] {
      // A failure is only logged, so the endpoint is closed as well.
      if (auto st = service->Close(); !st) log::Warn("recording.shutdown", {{"error", st.error().Message()}});
      if (auto st = close(); !st) log::Warn("recording.transport.close", {{"error", st.error().Message()}});
    });
  });
}

std::shared_ptr<Service> hostService() {
  MutexLock lk(slot().mu);
  return slot().service;
}

std::map<std::string, std::string> hostChildEnvironment() {
  MutexLock lk(slot().mu);
  if (slot().address.empty()) return {};
  return {{"KYN_RECORDING_HOST", slot().address}};
}

void setHostForTesting(std::shared_ptr<Service> service, std::string address) {
  MutexLock lk(slot().mu);
  slot().service = std::move(service);
  slot().address = std::move(address);
}

}  // namespace kyn::app::recording
