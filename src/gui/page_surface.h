#pragma once
// What kyn-gui adds to the page beside the bridge's bindings and events: the desktop pet's
// events and the bound methods the program entry serves itself. kyn-page-types writes their
// page types from these declarations too.

#include <memory>
#include <string>

#include "app/bindings.h"
#include "app/core/page_events.h"
#include "base/error.h"
#include "gui/pet_types.h"

namespace kyn::app {
class BridgeService;
struct BootstrapState;
namespace binding {
class Registry;
}
}  // namespace kyn::app

namespace kyn::gui {

// Every event of the pet's pages: X(constant, name, payload).
#define KYN_GUI_PAGE_EVENTS(X)                        \
  X(kEventPetState, "kyn:pet:state", PetDesktopState) \
  X(kEventPetAction, "kyn:pet:action", std::string)   \
  X(kEventPetGaze, "kyn:pet:gaze", PetGaze)

#define KYN_GUI_PAGE_EVENT_CONSTANT_(constant, name, payload) inline constexpr app::PageEvent<payload> constant{name};
KYN_GUI_PAGE_EVENTS(KYN_GUI_PAGE_EVENT_CONSTANT_)
#undef KYN_GUI_PAGE_EVENT_CONSTANT_

// Bound methods the front end needs that the bridge does not offer itself.
class EntryMethods {
 public:
  explicit EntryMethods(std::shared_ptr<app::BridgeService> bridge) : bridge_(std::move(bridge)) {}

  // Shown by the desktop's notification service; without one the call still succeeds.
  Status NotifySystemNotification(std::string title, std::string body);
  // Marks the last crash report read and answers with the state that no longer shows it.
  Result<app::BootstrapState> AcknowledgeCrashReport();

 private:
  std::shared_ptr<app::BridgeService> bridge_;
};

// Registers the entry's methods in `reg`; a registry that only describes needs no `methods`.
void bindEntryMethods(app::binding::Registry& reg, std::shared_ptr<EntryMethods> methods);

// Appends the entry's methods to `out`, the bridge's bindings; a name the bridge binds
// already stays the bridge's.
void AddEntryBindings(app::BoundMethods& out, std::shared_ptr<app::BridgeService> bridge);

}  // namespace kyn::gui
