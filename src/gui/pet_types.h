#pragma once
// The desktop pet's records and the arithmetic of where its two windows go.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kyn::gui {

struct PetPoint {
  int x = 0, y = 0;
  bool operator==(const PetPoint&) const = default;
};

// Screen rectangle in points, top-left origin.
struct PetRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const PetRect&) const = default;
};

struct PetLayout {
  PetRect bounds;   // the pet window
  PetRect details;  // the details window
  PetPoint pet{4, 4}, panel{4, 4}, bubble{4, 4};
  bool operator==(const PetLayout&) const = default;
};

// What the main window's page sends; fields the service does not read pass through.
struct PetPresentation {
  std::optional<bool> enabled;
  Json skin;  // null when empty
  Json snapshot = Json::object();
  std::string label;
  std::string gestureHint;
  std::string language;
  bool visible = false;
  bool quiet = false;
  bool reducedMotion = false;
  bool fullscreen = false;
  bool expanded = false;
  std::string bubble;
  bool petting = false;
  std::string cue;
  bool storageError = false;

  bool Enabled() const { return enabled.value_or(true); }
};

// Also the preferences file's format.
struct PetDesktopPreferences {
  std::string mode = "desktop";
  PetPoint anchor;
  bool positioned = false;
};

struct PetNativeInput {
  std::string action;
  PetPoint position;
  uint64_t generation = 0;  // the drag generation a settling move belongs to
};

struct PetGaze {
  double x = 0, y = 0;
};

void to_json(Json& j, const PetPoint& p);
void from_json(const Json& j, PetPoint& p);
void to_json(Json& j, const PetRect& r);
void to_json(Json& j, const PetLayout& l);
void to_json(Json& j, const PetPresentation& p);
void from_json(const Json& j, PetPresentation& p);
void to_json(Json& j, const PetDesktopPreferences& p);
void from_json(const Json& j, PetDesktopPreferences& p);
// The preferences file's text; an unknown mode reads as "desktop".
Result<PetDesktopPreferences> decodePetPreferences(std::string_view text);

constexpr int kPetWindowSize = 88;
// The pet is drawn 4 points inside its window: the anchor is the window's corner plus this.
constexpr int kPetInset = 4;

// The layout for a pet anchored at `anchor` inside `area`; the anchor clamped into
// the area is the layout's bounds corner plus the inset.
PetLayout ComputePetLayout(PetPoint anchor, PetRect area, bool expanded);
PetPoint ClampedAnchor(const PetLayout& layout);
// Where a pet that was never placed goes in `area`: the bottom-right default, unless
// that lies on the main window (its send button sits there); then beside the window
// where the area has room, else over the lower end of the window's side list.
PetPoint FirstPetAnchor(PetRect area, std::optional<PetRect> mainWindow);
// Index of the work area nearest to the pet's centre; the earlier wins a tie. No
// areas: nullopt.
std::optional<size_t> NearestWorkArea(PetPoint anchor, const std::vector<PetRect>& areas);
// Where the eyes look for the pointer at `pointer`, each axis in [-1, 1].
PetGaze ComputePetGaze(PetPoint pointer, PetPoint anchor);

}  // namespace kyn::gui
