#pragma once
// The desktop pet: two transparent windows above the others (the pet and its
// details), their preferences file, where and whether they show, the gestures of
// the pet window, and the state the pet pages draw from ("kyn:pet:state").

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/mutex.h"
#include "gui/pet_host.h"
#include "gui/pet_input.h"
#include "gui/pet_types.h"

namespace kyn::shell {
class Application;
class Window;
class Registry;
}  // namespace kyn::shell

namespace kyn::gui {

class DesktopPetService {
 public:
  // Preferences from the file at `path`; unreadable or invalid ones are logged and
  // the defaults used.
  explicit DesktopPetService(std::string path, Clock& clock = Clock::Real());
  ~DesktopPetService();
  DesktopPetService(const DesktopPetService&) = delete;
  DesktopPetService& operator=(const DesktopPetService&) = delete;

  // Binds the pages' calls, takes the desktop's windows and starts the background loop.
  void Attach(shell::Application* app, std::shared_ptr<shell::Window> main);
  // The same over any host; without the loop, its work is driven by Tick and
  // ProcessQueued.
  void AttachHost(std::unique_ptr<PetHost> host, bool runLoop);
  // Ends the loop and the native input; a second call does nothing.
  void Close();

  Json State();
  Result<Json> Ready(const std::string& surface);
  Result<Json> Update(PetPresentation presentation);
  Result<Json> Mode(const std::string& mode);
  Status Action(const std::string& action);
  // The keyboard's way to move the shown pet: by (dx, dy) points, kept inside the nearest
  // work area, published at once and saved once the moves rest, as a drag's place is.
  Result<Json> Move(int64_t dx, int64_t dy);

  // The loop's work: one tick of the 50 ms ticker, one queued input, every queued input.
  void Tick();
  void HandleInput(const PetNativeInput& in);
  void ProcessQueued();

  PetDesktopPreferences Preferences();
  const std::string& Path() const { return path_; }

 private:
  using Lock = MutexLock;

  void loop(std::stop_token st);
  void windowMoved();
  void settleLaterLocked(const Lock&) KYN_REQUIRES(mu_);
  void settle(uint64_t generation);
  void createWindowLocked(const Lock&, PetSurface s) KYN_REQUIRES(mu_);
  bool applyLayoutLocked(const Lock&) KYN_REQUIRES(mu_);
  void visibilityLocked(const Lock&) KYN_REQUIRES(mu_);
  void publishLocked(const Lock&) KYN_REQUIRES(mu_);
  PetDesktopState stateLocked(const Lock&) const KYN_REQUIRES(mu_);
  Status saveLocked(const Lock&) const KYN_REQUIRES(mu_);
  void beginDragLocked(const Lock&) KYN_REQUIRES(mu_);
  void cancelDragLocked(const Lock&) KYN_REQUIRES(mu_);
  void stopMoveTimerLocked(const Lock&) KYN_REQUIRES(mu_);
  // Enabled, visible and not behind a full-screen main window.
  bool petWantedLocked(const Lock&) const KYN_REQUIRES(mu_);
  bool hasPetWindowLocked(const Lock&) const KYN_REQUIRES(mu_);

  const std::string path_;
  Clock& clock_;
  const Context stop_ = Context::Background().WithCancel();
  const std::shared_ptr<PetInputQueue> inputs_ = std::make_shared<PetInputQueue>(kPetInputCapacity);

  Mutex mu_;
  std::unique_ptr<PetHost> host_ KYN_GUARDED_BY(mu_);
  bool attached_ KYN_GUARDED_BY(mu_) = false;
  bool detailsReady_ KYN_GUARDED_BY(mu_) = false;
  bool detailsShown_ KYN_GUARDED_BY(mu_) = false;
  bool detailsWasExpanded_ KYN_GUARDED_BY(mu_) = false;
  Timer movedTimer_ KYN_GUARDED_BY(mu_);
  PetDesktopPreferences prefs_ KYN_GUARDED_BY(mu_);
  PetPresentation presentation_ KYN_GUARDED_BY(mu_);
  PetLayout layout_ KYN_GUARDED_BY(mu_);
  bool ready_ KYN_GUARDED_BY(mu_) = false;
  bool shown_ KYN_GUARDED_BY(mu_) = false;
  uint64_t revision_ KYN_GUARDED_BY(mu_) = 0;
  bool dragging_ KYN_GUARDED_BY(mu_) = false;
  uint64_t dragGeneration_ KYN_GUARDED_BY(mu_) = 0;
  PetPoint cursor_ KYN_GUARDED_BY(mu_);
  int64_t ticks_ KYN_GUARDED_BY(mu_) = 0;
  std::optional<uint64_t> inputToken_ KYN_GUARDED_BY(mu_);
  bool closed_ KYN_GUARDED_BY(mu_) = false;

  std::jthread loop_;
};

// Binds State, Ready, Update, Mode and Action as "DesktopPetService.<name>".
void BindDesktopPet(shell::Registry& reg, DesktopPetService* pet);

// The service over the preferences file of this installation.
std::unique_ptr<DesktopPetService> NewDesktopPetService();

// The GTK windows and input layer (pet_native.cpp).
std::unique_ptr<PetHost> NewGtkPetHost(shell::Application* app, std::shared_ptr<shell::Window> main);

}  // namespace kyn::gui
