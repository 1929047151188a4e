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
#include "base/record_fields.h"

namespace kyn::gui {

struct PetPoint {
  int x = 0, y = 0;
  bool operator==(const PetPoint&) const = default;
};
KYN_RECORD_FIELDS(PetPoint, KYN_FIELD(x, json::Read::Required), KYN_FIELD(y, json::Read::Required));

// Screen rectangle in points, top-left origin.
struct PetRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const PetRect&) const = default;
};
KYN_RECORD_FIELDS(PetRect, KYN_FIELD(X), KYN_FIELD(Y), KYN_FIELD(Width), KYN_FIELD(Height));

struct PetLayout {
  PetRect bounds;   // the pet window
  PetRect details;  // the details window
  PetPoint pet{4, 4}, panel{4, 4}, bubble{4, 4};
  bool operator==(const PetLayout&) const = default;
};
KYN_RECORD_FIELDS(PetLayout, KYN_FIELD(bounds), KYN_FIELD(details), KYN_FIELD(pet), KYN_FIELD(panel),
                  KYN_FIELD(bubble));

// The session the pet shows, as the main window's page sees it.
struct PetSnapshot {
  std::string state, sessionId, sessionTitle, turnKey;
};
KYN_RECORD_FIELDS(PetSnapshot, KYN_FIELD(state), KYN_FIELD(sessionId), KYN_FIELD(sessionTitle), KYN_FIELD(turnKey));

// What the main window's page sends; the skin passes through as it came.
struct PetPresentation {
  std::optional<bool> enabled;
  Json skin;  // null when empty
  PetSnapshot snapshot;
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
KYN_RECORD_FIELDS(PetPresentation, KYN_FIELD(enabled, json::Emit::OmitAbsent), KYN_FIELD(skin, json::Emit::OmitEmpty),
                  KYN_FIELD(snapshot), KYN_FIELD(label), KYN_FIELD(gestureHint), KYN_FIELD(language),
                  KYN_FIELD(visible), KYN_FIELD(quiet), KYN_FIELD(reducedMotion), KYN_FIELD(fullscreen),
                  KYN_FIELD(expanded), KYN_FIELD(bubble), KYN_FIELD(petting), KYN_FIELD(cue), KYN_FIELD(storageError));

// Also the preferences file's format, read strictly: a member of the wrong shape refuses
// the file.
struct PetDesktopPreferences {
  std::string mode = "desktop";
  PetPoint anchor;
  bool positioned = false;
};
KYN_RECORD_FIELDS(PetDesktopPreferences, KYN_FIELD(mode, json::Read::Exact), KYN_FIELD(anchor, json::Read::Exact),
                  KYN_FIELD(positioned, json::Read::Exact));

struct PetNativeInput {
  std::string action;
  PetPoint position;
  uint64_t generation = 0;  // the drag generation a settling move belongs to
};

// Where the eyes look, each axis in [-1, 1].
struct PetGaze {
  double x = 0, y = 0;
};
KYN_RECORD_FIELDS(PetGaze, KYN_FIELD(x), KYN_FIELD(y));

// What the pet pages draw from: every call's answer and the state event.
struct PetDesktopState {
  uint64_t revision = 0;
  bool supported = true;
  std::string mode;
  bool ready = false;
  PetPresentation presentation;
  PetLayout layout;
};
KYN_RECORD_FIELDS(PetDesktopState, KYN_FIELD(revision), KYN_FIELD(supported), KYN_FIELD(mode), KYN_FIELD(ready),
                  KYN_FIELD(presentation), KYN_FIELD(layout));

// The preferences file's text; an unknown mode reads as "desktop", a file that is no
// object as the defaults.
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
