#pragma once
// What the desktop pet service asks of the desktop: its two windows, the screens'
// work areas, the pointer and the pages' events. Calls come from the service's
// threads with its lock held; window work runs on the main thread and the call
// waits for it. The hooks run on the main thread and must only queue.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "gui/pet_types.h"

namespace kyn::gui {

enum class PetSurface { Pet, Details };

struct PetHostHooks {
  std::function<void()> moved;                 // the pet window moved
  std::function<void(PetSurface)> closeAsked;  // the system asked a window to close
};

class PetHost {
 public:
  virtual ~PetHost() = default;
  // Never blocks.
  virtual void Emit(const std::string& name, const Json& data) = 0;
  // Makes the pet window's view ahead of its page, before the main window first paints;
  // CreateWindow then gives it its page. Nothing is shown or loaded.
  virtual void ReservePetWindow() = 0;
  // The surface's window, hidden, transparent and above the others.
  virtual Status CreateWindow(PetSurface s, const PetHostHooks& hooks) = 0;
  virtual bool HasWindow(PetSurface s) const = 0;
  // Makes the window's page background transparent; fails without a page.
  virtual Status Configure(PetSurface s) = 0;
  // The gesture layer over the pet window's page; fails when one is installed already.
  virtual Status InstallInput(uint64_t token, const std::string& label, const std::string& hint) = 0;
  virtual void UpdateInput(const std::string& label, const std::string& hint, bool expanded) = 0;
  virtual void Show(PetSurface s) = 0;
  virtual void Hide(PetSurface s) = 0;
  virtual void SetBounds(PetSurface s, PetRect r) = 0;
  // Clicks pass through the window to whatever lies below it.
  virtual void SetClickThrough(PetSurface s, bool through) = 0;
  virtual void Focus(PetSurface s) = 0;
  // In the order of the screens; the first is the primary one.
  virtual std::vector<PetRect> WorkAreas() = 0;
  virtual std::optional<PetPoint> Cursor() = 0;
  virtual std::optional<PetPoint> WindowPosition(PetSurface s) = 0;
  // The main window's frame on the screen while it is shown.
  virtual std::optional<PetRect> MainWindowFrame() = 0;
  // The user is working in the main window: the panel must not take the keyboard then.
  virtual bool MainWindowFocused() = 0;
  // Un-minimised, shown and focused.
  virtual void BringMainWindow() = 0;
};

}  // namespace kyn::gui
