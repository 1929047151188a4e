/*
 * Works out where the pet and its details window go in a work area, where its eyes point, and
 * which stored preferences are accepted. FirstPetAnchor supplies a starting anchor,
 * ComputePetLayout clamps an anchor and derives both rectangles from it, and ClampedAnchor
 * recovers the clamped anchor from that result. The functions share no state, so the anchor is
 * carried between them by the caller.
 */
#include "gui/pet_types.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kyn::gui {

Result<PetDesktopPreferences> decodePetPreferences(std::string_view text) {
  PetDesktopPreferences prefs;
  try {
    // Malformed text throws here and a wrong-shaped member throws in the conversion below; both
    // end as Fail with the exception's text.
    Json j = Json::parse(text);
    if (j.is_object()) prefs = j.get<PetDesktopPreferences>();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (prefs.mode != "desktop" && prefs.mode != "inline") prefs.mode = "desktop";
  return prefs;
}

PetLayout ComputePetLayout(PetPoint anchor, PetRect area, bool expanded) {
  const int wx = area.X, wy = area.Y, ww = area.Width, wh = area.Height;
  // On an area too small for the pet the lower bound wins.
  const int X = std::max(wx + 8, std::min(anchor.x, wx + ww - kPetWindowSize));
  const int Y = std::max(wy + 8, std::min(anchor.y, wy + wh - kPetWindowSize));
  PetLayout l;
  l.bounds = {X - kPetInset, Y - kPetInset, kPetWindowSize, kPetWindowSize};
  const int width = expanded ? 328 : 308, height = expanded ? 128 : 60;
  // The rise is the details height plus 4, which leaves a 4-point gap: at Y = 500 the compact
  // details span 432 to 492 and the pet window starts at 496.
  const int shiftLeft = expanded ? 240 : 150, rise = expanded ? 132 : 64;
  const int x = std::max(wx + 8, std::min(X - shiftLeft, wx + ww - width)) - kPetInset;
  const int y = (Y - rise >= wy + 8 ? Y - rise : Y + kPetWindowSize) - kPetInset;
  l.details = {x, y, width, height};
  return l;
}

PetPoint ClampedAnchor(const PetLayout& layout) {
  return {layout.bounds.X + kPetInset, layout.bounds.Y + kPetInset};
}

namespace {

bool overlaps(const PetRect& a, const PetRect& b) {
  return a.X < b.X + b.Width && b.X < a.X + a.Width && a.Y < b.Y + b.Height && b.Y < a.Y + a.Height;
}

}  // namespace

PetPoint FirstPetAnchor(PetRect area, std::optional<PetRect> mainWindow) {
  const PetPoint fallback{area.X + area.Width - 120, area.Y + area.Height - 200};
  auto bounds = [](PetPoint a) { return PetRect{a.x - kPetInset, a.y - kPetInset, kPetWindowSize, kPetWindowSize}; };
  if (!mainWindow || !overlaps(bounds(fallback), *mainWindow)) return fallback;
  const PetRect& m = *mainWindow;
  // The strips of the area beside the window, each as the range its anchor may take.
  struct Strip {
    int minX, maxX, minY, maxY;
  };
  // The same limits ComputePetLayout clamps to, so an anchor picked from a strip is not pushed
  // back onto the window later.
  const int lowX = area.X + 8, highX = area.X + area.Width - kPetWindowSize;
  const int lowY = area.Y + 8, highY = area.Y + area.Height - kPetWindowSize;
  const Strip strips[] = {
      {m.X + m.Width + kPetInset, highX, lowY, highY},        // right
      {lowX, m.X - kPetWindowSize + kPetInset, lowY, highY},  // left
      {lowX, highX, m.Y + m.Height + kPetInset, highY},       // below
      {lowX, highX, lowY, m.Y - kPetWindowSize + kPetInset},  // above
  };
  std::optional<PetPoint> best;
  long bestDist = 0;
  for (const Strip& s : strips) {
    // An empty range means no room on that side; skipping it also keeps std::clamp's precondition
    // that low is not above high.
    if (s.minX > s.maxX || s.minY > s.maxY) continue;
    PetPoint p{std::clamp(fallback.x, s.minX, s.maxX), std::clamp(fallback.y, s.minY, s.maxY)};
    long dx = p.x - fallback.x, dy = p.y - fallback.y, d = dx * dx + dy * dy;
    if (!best || d < bestDist) {
      best = p;
      bestDist = d;
    }
  }
  if (best) return *best;
  // The window fills the area: its side list ends in empty room on the left.
  return {m.X + 40, fallback.y};
}

std::optional<size_t> NearestWorkArea(PetPoint anchor, const std::vector<PetRect>& areas) {
  // The window starts at anchor - 4 and is 88 wide, so its centre is at anchor - 4 + 44.
  const double cx = anchor.x + 40.0, cy = anchor.y + 40.0;
  std::optional<size_t> best;
  double bestDist = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < areas.size(); ++i) {
    const PetRect& a = areas[i];
    // A centre inside the area clamps to itself, giving distance 0; a negative width counts as 0
    // so the clamp range stays ordered.
    const double px = std::clamp(cx, double(a.X), double(a.X) + std::max(0, a.Width));
    const double py = std::clamp(cy, double(a.Y), double(a.Y) + std::max(0, a.Height));
    const double d = std::hypot(cx - px, cy - py);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

PetGaze ComputePetGaze(PetPoint pointer, PetPoint anchor) {
  // The eyes sit at the anchor plus (40, 32); the gaze saturates 240 points away.
  return {std::clamp((pointer.x - anchor.x - 40) / 240.0, -1.0, 1.0),
          std::clamp((pointer.y - anchor.y - 32) / 240.0, -1.0, 1.0)};
}

}  // namespace kyn::gui
