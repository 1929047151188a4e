// The desktop pet's preferences file, and where its windows go for the anchor it names:
// a preference that reads writes out and reads back the same; the pet stays on the screen.

#include "gui/pet_types.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::gui;

KYN_FUZZ_TARGET(pet_preferences) {
  auto prefs = decodePetPreferences(fuzz::Bytes(data, size));
  if (!prefs) return 0;
  FUZZ_CHECK(prefs->mode == "desktop" || prefs->mode == "inline", "an unknown mode was kept: " + prefs->mode);
  std::string text = Json(*prefs).dump();
  auto again = decodePetPreferences(text);
  FUZZ_CHECK(again && Json(*again).dump() == text, "read -> write -> read changed the preferences: " + text);

  const PetRect screen{0, 0, 1920, 1080};
  for (bool expanded : {false, true}) {
    PetLayout l = ComputePetLayout(prefs->anchor, screen, expanded);
    FUZZ_CHECK(l.bounds.X >= screen.X && l.bounds.Y >= screen.Y && l.bounds.X + l.bounds.Width <= screen.Width &&
                   l.bounds.Y + l.bounds.Height <= screen.Height,
               "the pet left the screen for anchor " + Json(prefs->anchor).dump());
    (void)ClampedAnchor(l);
  }
  return 0;
}
