/*
 * Pins down the pet's window arithmetic and the JSON form of its records. The geometry tests run
 * tables of anchors, areas and pointers through the layout, first placement, work area and gaze
 * functions and compare exact coordinates. The record tests parse JSON, convert it to a record and
 * write it back, so one expected string checks reading, defaults and key order together. They also
 * hold apart two reading styles: a presentation replaces bad members with defaults, while points
 * and preferences refuse them. The tests share no fixture or state and can run in any order.
 */
#include "gui/pet_types.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kyn::gui {
namespace {

// For the first row, the details sit at 1000 - 150 - 4 = 846 and 500 - 64 - 4 = 432. Far to the
// right the pet stops at 1440 - 88 = 1352, and the details are held at 1440 - 308 - 4 = 1128 so
// they stay on the screen. A change to a margin, inset or details size in ComputePetLayout shifts
// these numbers.
TEST(PetLayout, ClampsTheAnchorAndPlacesTheDetails) {
  const PetRect screen{0, 0, 1440, 900};
  struct Case {
    const char* what;
    PetPoint anchor;
    PetRect area;
    bool expanded;
    PetRect bounds, details;
  } cases[] = {
      {"inside, compact above", {1000, 500}, screen, false, {996, 496, 88, 88}, {846, 432, 308, 60}},
      {"inside, expanded above", {1000, 500}, screen, true, {996, 496, 88, 88}, {756, 364, 328, 128}},
      // 100 points below the top: the compact bubble fits above, the panel does not.
      {"near the top, compact", {600, 100}, screen, false, {596, 96, 88, 88}, {446, 32, 308, 60}},
      {"near the top, expanded", {600, 100}, screen, true, {596, 96, 88, 88}, {356, 184, 328, 128}},
      {"far outside right and below", {5000, 5000}, screen, false, {1348, 808, 88, 88}, {1128, 744, 308, 60}},
      {"far outside left and above", {-900, -700}, screen, false, {4, 4, 88, 88}, {4, 92, 308, 60}},
      {"expanded at the left edge", {8, 500}, screen, true, {4, 496, 88, 88}, {4, 364, 328, 128}},
      {"offset work area", {0, 0}, {1440, 30, 1280, 994}, false, {1444, 34, 88, 88}, {1444, 122, 308, 60}},
      // Too small for the pet: the lower bound wins.
      {"area smaller than the pet", {50, 50}, {100, 100, 40, 40}, false, {104, 104, 88, 88}, {104, 192, 308, 60}},
  };
  for (const auto& c : cases) {
    PetLayout l = ComputePetLayout(c.anchor, c.area, c.expanded);
    EXPECT_EQ(l.bounds, c.bounds) << c.what;
    EXPECT_EQ(l.details, c.details) << c.what;
    // Adding the inset back to the bounds corner must give the clamped anchor, not the one passed
    // in, so the far-outside rows yield the limit they were stopped at.
    EXPECT_EQ(ClampedAnchor(l), (PetPoint{c.bounds.X + 4, c.bounds.Y + 4})) << c.what;
    EXPECT_EQ(l.pet, (PetPoint{4, 4}));
  }
}

// The default anchor here is 1280 - 120 = 1160 and 1024 - 200 = 824, with its window covering 1156
// to 1244 across and 820 to 908 down. Each case is decided by whether the main window reaches into
// that rectangle. In "room below" the strip above is also usable, with anchors from 8 to 16 down,
// but 924 is only 100 points from the default and so wins.
TEST(PetLayout, FirstPlacementKeepsClearOfTheMainWindow) {
  const PetRect screen{0, 0, 1280, 1024};
  struct Case {
    const char* what;
    std::optional<PetRect> main;
    PetPoint anchor;
  } cases[] = {
      {"no main window", std::nullopt, {1160, 824}},
      {"main window elsewhere", PetRect{0, 0, 800, 600}, {1160, 824}},
      // The window leaves 104 points free below it: the pet goes there.
      {"room below", PetRect{0, 100, 1280, 820}, {1160, 924}},
      {"room on the right", PetRect{0, 0, 1180, 1024}, {1184, 824}},
      {"room on the left", PetRect{200, 0, 1080, 1024}, {116, 824}},
  };
  // Kept apart because no strip has room here, so the pet must cover the window and the overlap
  // check below would fail. The anchor is the window's left edge plus 40: -10 + 40 = 30.
  const Case filled[] = {
      {"window fills the area", PetRect{0, 0, 1280, 1024}, {40, 824}},
      {"window larger than the area", PetRect{-10, -10, 1300, 1044}, {30, 824}},
  };
  for (const auto& c : filled) EXPECT_EQ(FirstPetAnchor(screen, c.main), c.anchor) << c.what;
  for (const auto& c : cases) {
    PetPoint a = FirstPetAnchor(screen, c.main);
    EXPECT_EQ(a, c.anchor) << c.what;
    if (c.main) {
      // Passing the anchor through the layout checks the final window, after clamping, rather than
      // just the chosen point. The rectangles may touch: with the main window ending at 1180, the
      // anchor 1184 puts the pet's left edge exactly there.
      PetRect b = ComputePetLayout(a, screen, false).bounds;
      bool overlap = b.X < c.main->X + c.main->Width && c.main->X < b.X + b.Width && b.Y < c.main->Y + c.main->Height &&
                     c.main->Y < b.Y + b.Height;
      EXPECT_FALSE(overlap) << c.what;
    }
  }
}

// The limits are 8 on the low side and the area size less 88 on the high side, so (100000, 100000)
// ends at (1192, 936).
TEST(PetLayout, FarAnchorEndsInsideTheMargins) {
  const PetRect area{0, 0, 1280, 1024};
  for (PetPoint far : {PetPoint{-100000, 0}, PetPoint{100000, 100000}, PetPoint{0, -100000}}) {
    PetPoint a = ClampedAnchor(ComputePetLayout(far, area, false));
    EXPECT_GE(a.x, 8);
    EXPECT_GE(a.y, 8);
    EXPECT_LE(a.x, 1280 - 88);
    EXPECT_LE(a.y, 1024 - 88);
  }
}

// Distances run from the centre, 40 points right of and below the anchor, to the closest point of
// each area. Anchor 960 puts it at 1000, which is distance 0 from both areas; at 961 it is 1 point
// outside the first and inside the second.
TEST(PetWorkArea, NearestToThePetsCentreAndEarlierOnATie) {
  const std::vector<PetRect> two = {{0, 0, 1000, 800}, {1000, 0, 1000, 800}};
  struct Case {
    PetPoint anchor;
    std::optional<size_t> want;
  } cases[] = {
      {{100, 100}, 0},  {{1500, 100}, 1}, {{3000, 400}, 1},  // right of both
      {{-500, 400}, 0},                                      // left of both
      {{960, 100}, 0},                                       // centre at x=1000, on the shared edge: the earlier stays
      {{961, 100}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestWorkArea(c.anchor, two), c.want) << c.anchor.x;
  // With nothing to compare, the result stays unset instead of defaulting to index 0.
  EXPECT_EQ(NearestWorkArea({0, 0}, {}), std::nullopt);
}

// For an anchor at (1000, 500) the gaze is zero at (1040, 532). Pointer (980, 412) is 60 left of
// and 120 above that point, giving -60 / 240 = -0.25 and -120 / 240 = -0.5. The row with (0, 5000)
// exceeds 240 on both axes and must stop at -1 and 1.
TEST(PetGaze, FollowsThePointerAndSaturates) {
  struct Case {
    PetPoint pointer, anchor;
    double x, y;
  } cases[] = {
      {{1280, 532}, {1000, 500}, 1, 0}, {{980, 412}, {1000, 500}, -0.25, -0.5},  {{1040, 532}, {1000, 500}, 0, 0},
      {{0, 5000}, {1000, 500}, -1, 1},  {{1100, 472}, {1000, 500}, 0.25, -0.25},
  };
  for (const auto& c : cases) {
    PetGaze g = ComputePetGaze(c.pointer, c.anchor);
    EXPECT_DOUBLE_EQ(g.x, c.x) << c.pointer.x << "," << c.pointer.y;
    EXPECT_DOUBLE_EQ(g.y, c.y) << c.pointer.x << "," << c.pointer.y;
  }
}

TEST(PetRecords, PresentationKeepsWhatItPassesThroughAndOmitsAbsentParts) {
  Json in = {{"snapshot", {{"state", "thinking"}, {"sessionId", "s1"}, {"sessionTitle", "T"}, {"turnKey", "s1:m"}}},
             {"label", "Companion · Thinking…"},
             {"visible", true},
             {"bubble", "hi"},
             {"cue", "success"},
             {"petting", true}};
  PetPresentation p = in.get<PetPresentation>();
  // An absent "enabled" counts as on, yet it must not appear when written back, so absent and an
  // explicit true stay distinguishable.
  EXPECT_TRUE(p.Enabled());
  Json out = p;
  EXPECT_FALSE(out.contains("enabled"));
  EXPECT_FALSE(out.contains("skin"));
  EXPECT_EQ(out["snapshot"], in["snapshot"]);
  EXPECT_EQ(out["cue"], "success");
  EXPECT_EQ(out["petting"], true);

  in["enabled"] = false;
  in["skin"] = {{"id", "kyn.panda"}};
  p = in.get<PetPresentation>();
  EXPECT_FALSE(p.Enabled());
  out = p;
  EXPECT_EQ(out["enabled"], false);
  EXPECT_EQ(out["skin"]["id"], "kyn.panda");
}

// What the page sends, read and written back byte for byte: the pet pages read these keys.
TEST(PetRecords, PresentationIsReadLeniently) {
  // Has neither "enabled" nor "skin", since both are left out when unset. The comparison is on
  // text, so the keys must stand in the order of the record's field list.
  const char* const kDefaults =
      R"({"snapshot":{"state":"","sessionId":"","sessionTitle":"","turnKey":""},"label":"","gestureHint":"",)"
      R"("language":"","visible":false,"quiet":false,"reducedMotion":false,"fullscreen":false,"expanded":false,)"
      R"("bubble":"","petting":false,"cue":"","storageError":false})";
  // Unknown members are dropped on the way through, at the top level and inside the snapshot. A
  // null skin counts as unset, whereas an empty object is a value and is written. Where a row uses
  // kDefaults + 1, it skips the opening brace so that extra members can be put in front; the 12 in
  // the replace call is the length of the empty turnKey member.
  struct Case {
    const char* what;
    const char* in;
    std::string out;
  } cases[] = {
      {"every member set",
       R"({"storageError":true,"enabled":false,"skin":{"id":"kyn.panda","renderer":"panda"},)"
       R"("snapshot":{"turnKey":"s1:m","state":"thinking","extra":1,"sessionId":"s1","sessionTitle":"T"},)"
       R"("label":"L","gestureHint":"G","language":"en","visible":true,"quiet":true,"reducedMotion":true,)"
       R"("fullscreen":true,"expanded":true,"bubble":"B","petting":true,"cue":"success","unknown":7})",
       R"({"enabled":false,"skin":{"id":"kyn.panda","renderer":"panda"},)"
       R"("snapshot":{"state":"thinking","sessionId":"s1","sessionTitle":"T","turnKey":"s1:m"},)"
       R"("label":"L","gestureHint":"G","language":"en","visible":true,"quiet":true,"reducedMotion":true,)"
       R"("fullscreen":true,"expanded":true,"bubble":"B","petting":true,"cue":"success","storageError":true})"},
      {"nothing set", "{}", kDefaults},
      {"not an object", "[1,2]", kDefaults},
      {"null", "null", kDefaults},
      {"members of the wrong type keep their defaults",
       R"({"enabled":"yes","skin":null,"snapshot":"s","label":3,"visible":"true","quiet":1,"cue":null})", kDefaults},
      {"a snapshot's members of the wrong type are empty",
       R"({"snapshot":{"state":5,"sessionId":null,"sessionTitle":["T"],"turnKey":"k"}})",
       std::string(kDefaults).replace(std::string(kDefaults).find(R"("turnKey":"")"), 12, R"("turnKey":"k")")},
      {"an empty skin is still written", R"({"enabled":true,"skin":{}})",
       std::string(R"({"enabled":true,"skin":{},)") + (kDefaults + 1)},
      {"a skin of any other type too", R"({"skin":"plain"})", std::string(R"({"skin":"plain",)") + (kDefaults + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Json(Json::parse(c.in).get<PetPresentation>()).dump(), c.out);
  }
}

// The three inner points stay at their default of (4, 4) because ComputePetLayout does not set
// them. Rectangle keys are capitalised and point keys are not, and a zero width is still written.
TEST(PetRecords, LayoutAndGazeAsThePagesReadThem) {
  EXPECT_EQ(Json(ComputePetLayout({1000, 500}, {0, 0, 1440, 900}, true)).dump(),
            R"({"bounds":{"X":996,"Y":496,"Width":88,"Height":88},"details":{"X":756,"Y":364,"Width":328,)"
            R"("Height":128},"pet":{"x":4,"y":4},"panel":{"x":4,"y":4},"bubble":{"x":4,"y":4}})");
  EXPECT_EQ(Json(PetRect{-1, 2, 0, 40}).dump(), R"({"X":-1,"Y":2,"Width":0,"Height":40})");
}

// Each text holds a coordinate outside int's range, and that one member makes the whole decode
// fail. The last is the largest unsigned 64-bit value, which a plain narrowing would typically
// turn into a plausible -1.
TEST(PetRecords, PreferencesWithCoordinatesBeyondTheScreenTypeAreRefused) {
  for (const char* text : {R"({"anchor":{"x":1e21,"y":2}})", R"({"anchor":{"x":1,"y":-3000000000}})",
                           R"({"anchor":{"x":18446744073709551615,"y":2}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodePetPreferences(text).has_value());
  }
  // The lowest int itself is still accepted, and 12.7 loses its fraction rather than being
  // refused.
  auto kept = decodePetPreferences(R"({"mode":"inline","anchor":{"x":12.7,"y":-2147483648}})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->anchor, (PetPoint{12, std::numeric_limits<int>::min()}));
}

// Both members must be present and numeric. Fractions are cut toward zero, so -2.5 becomes -2 and
// not -3, and 2147483648 is one past the largest int.
TEST(PetRecords, PointsAreReadStrictly) {
  struct {
    const char* what;
    const char* in;
    const char* out;  // written back, or "refused"
  } cases[] = {
      {"every member", R"({"y":-3,"x":12})", R"({"x":12,"y":-3})"},
      {"a fraction is cut off", R"({"x":1.9,"y":-2.5})", R"({"x":1,"y":-2})"},
      {"nothing set", "{}", "refused"},
      {"a member missing", R"({"x":1})", "refused"},
      {"a null member", R"({"x":1,"y":null})", "refused"},
      {"a member of the wrong type", R"({"x":"1","y":2})", "refused"},
      {"a member beyond int", R"({"x":2147483648,"y":2})", "refused"},
      {"not an object", "[1,2]", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    // Every input is valid JSON, so a refusal comes from the conversion to PetPoint, which reports
    // it by throwing.
    try {
      got = Json(Json::parse(c.in).get<PetPoint>()).dump();
    } catch (const std::exception&) {
      got = "refused";
    }
    EXPECT_EQ(got, c.out);
  }
}

// Absence and damage are treated differently: a missing anchor keeps its default, but an anchor
// without "y" refuses the file. Text that parses to something other than an object gives the
// defaults, and an unknown mode string falls back to "desktop" while a non-string mode is refused.
TEST(PetRecords, PreferencesFileIsReadStrictly) {
  const char* defaults = R"({"mode":"desktop","anchor":{"x":0,"y":0},"positioned":false})";
  struct {
    const char* what;
    const char* in;
    const char* out;  // written back, or "refused"
  } cases[] = {
      {"every member", R"({"positioned":true,"anchor":{"x":5,"y":6},"mode":"inline"})",
       R"({"mode":"inline","anchor":{"x":5,"y":6},"positioned":true})"},
      {"nothing set", "{}", defaults},
      {"unknown members", R"({"other":1})", defaults},
      {"an unknown mode", R"({"mode":"floating"})", defaults},
      {"not an object", "[1,2]", defaults},
      {"null", "null", defaults},
      {"a text", R"("inline")", defaults},
      {"a null mode", R"({"mode":null})", "refused"},
      {"a mode of the wrong type", R"({"mode":1})", "refused"},
      {"a null anchor", R"({"anchor":null})", "refused"},
      {"an anchor that is no object", R"({"anchor":[1,2]})", "refused"},
      {"an anchor missing a member", R"({"anchor":{"x":1}})", "refused"},
      {"a null positioned", R"({"positioned":null})", "refused"},
      {"a positioned of the wrong type", R"({"positioned":1})", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decodePetPreferences(c.in);
    EXPECT_EQ(got ? Json(*got).dump() : "refused", c.out);
  }
}

TEST(PetRecords, PreferencesInTheirFileOrder) {
  PetDesktopPreferences p{"inline", {12, -3}, true};
  EXPECT_EQ(Json(p).dump(), R"({"mode":"inline","anchor":{"x":12,"y":-3},"positioned":true})");
  // Converts directly, without decodePetPreferences, so "desktop" here comes from the member's own
  // initializer and not from the decoder's fallback.
  EXPECT_EQ(Json::parse(R"({"anchor":{"x":1,"y":2}})").get<PetDesktopPreferences>().mode, "desktop");
}

}  // namespace
}  // namespace kyn::gui
