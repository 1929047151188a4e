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
  using Lock = std::unique_lock<std::mutex>;

  void loop(std::stop_token st);
  void windowMoved();
  void settleLaterLocked(const Lock&);
  void settle(uint64_t generation);
  void createWindowLocked(const Lock&, PetSurface s);
  bool applyLayoutLocked(const Lock&);
  void visibilityLocked(const Lock&);
  void publishLocked(const Lock&);
  Json stateLocked(const Lock&) const;
  Status saveLocked(const Lock&) const;
  void beginDragLocked(const Lock&);
  void cancelDragLocked(const Lock&);
  void stopMoveTimerLocked(const Lock&);
  // Enabled, visible and not behind a full-screen main window.
  bool petWantedLocked(const Lock&) const;
  bool hasPetWindowLocked(const Lock&) const;

  const std::string path_;
  Clock& clock_;
  const Context stop_ = Context::Background().WithCancel();
  const std::shared_ptr<PetInputQueue> inputs_ = std::make_shared<PetInputQueue>(kPetInputCapacity);

  std::mutex mu_;
  std::unique_ptr<PetHost> host_;
  bool attached_ = false;
  bool detailsReady_ = false;
  bool detailsShown_ = false;
  bool detailsWasExpanded_ = false;
  Timer movedTimer_;
  PetDesktopPreferences prefs_;
  PetPresentation presentation_;
  PetLayout layout_;
  bool ready_ = false;
  bool shown_ = false;
  uint64_t revision_ = 0;
  bool dragging_ = false;
  uint64_t dragGeneration_ = 0;
  PetPoint cursor_;
  int64_t ticks_ = 0;
  std::optional<uint64_t> inputToken_;
  bool closed_ = false;

  std::jthread loop_;
};

// Binds State, Ready, Update, Mode and Action as "DesktopPetService.<name>".
void BindDesktopPet(shell::Registry& reg, DesktopPetService* pet);

// The service over the preferences file of this installation.
std::unique_ptr<DesktopPetService> NewDesktopPetService();

// The GTK windows and input layer (pet_native.cpp).
std::unique_ptr<PetHost> NewGtkPetHost(shell::Application* app, std::shared_ptr<shell::Window> main);

}  // namespace kyn::gui
