// The records of desktop control against their JSON: the engine's replies and the page's
// requests are read strictly, so a reply of the wrong shape fails instead of filling defaults.

#include "desktophost/types.h"

#include <gtest/gtest.h>

#include <string>

namespace kyn::desktophost {
namespace {

struct Case {
  const char* what;
  const char* in;
  const char* out;  // the record written back, or "refused"
};

template <class T>
void expectReads(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got;
    try {
      got = DumpJson(Json(Json::parse(c.in).get<T>()));
    } catch (const std::exception&) {
      got = "refused";
    }
    EXPECT_EQ(got, c.out);
  }
}

TEST(DesktopRecords, TargetsAreReadStrictly) {
  expectReads<Target>({
      {"every member", R"({"window_id":"0x2a","pid":7})", R"({"pid":7,"window_id":"0x2a"})"},
      {"a fraction is cut off", R"({"pid":7.9,"window_id":"w"})", R"({"pid":7,"window_id":"w"})"},
      {"nothing set", "{}", "refused"},
      {"a member missing", R"({"pid":7})", "refused"},
      {"a null member", R"({"pid":null,"window_id":"w"})", "refused"},
      {"a pid of the wrong type", R"({"pid":"7","window_id":"w"})", "refused"},
      {"a pid beyond its type", R"({"pid":1e30,"window_id":"w"})", "refused"},
      {"a window of the wrong type", R"({"pid":7,"window_id":5})", "refused"},
      {"not an object", "[7,\"w\"]", "refused"},
  });
}

TEST(DesktopRecords, WindowsAndIssuesAreReadStrictly) {
  expectReads<Window>({
      {"every member", R"({"bundle_id":"b","title":"T","target":{"pid":1,"window_id":"w"}})",
       R"({"target":{"pid":1,"window_id":"w"},"title":"T","bundle_id":"b"})"},
      {"nothing set", "{}", "refused"},
      {"a bad target", R"({"target":{"pid":1},"title":"T","bundle_id":"b"})", "refused"},
      {"a target of the wrong type", R"({"target":"w","title":"T","bundle_id":"b"})", "refused"},
      {"a title of the wrong type", R"({"target":{"pid":1,"window_id":"w"},"title":1,"bundle_id":"b"})", "refused"},
      {"not an object", "null", "refused"},
  });
  expectReads<DiscoveryIssue>({
      {"every member", R"({"reason":"r","bundle_id":"b"})", R"({"bundle_id":"b","reason":"r"})"},
      {"nothing set", "{}", "refused"},
      {"a member of the wrong type", R"({"reason":false,"bundle_id":"b"})", "refused"},
      {"not an object", "\"b\"", "refused"},
  });
}

TEST(DesktopRecords, InspectionsAreReadStrictly) {
  const char* element =
      R"({"id":"e","role":"button","title":"OK","description":"d","value":"v","enabled":true,"secure":false,)"
      R"("actions":["press"]})";
  expectReads<Element>({
      {"every member", element, element},
      {"nothing set", "{}", "refused"},
      {"no value", R"({"id":"e","role":"r","title":"","description":"","enabled":true,"secure":false,"actions":[]})",
       "refused"},
      {"an action of the wrong type",
       R"({"id":"e","role":"r","title":"","description":"","value":"","enabled":true,"secure":false,"actions":[1]})",
       "refused"},
      {"a flag of the wrong type",
       R"({"id":"e","role":"r","title":"","description":"","value":"","enabled":1,"secure":false,"actions":[]})",
       "refused"},
      {"not an object", "[]", "refused"},
  });
  expectReads<Inspection>({
      {"every member", (std::string(R"({"truncated":true,"elements":[)") + element + "]}").c_str(),
       (std::string(R"({"elements":[)") + element + R"(],"truncated":true})").c_str()},
      {"no elements", R"({"elements":[],"truncated":false})", R"({"elements":[],"truncated":false})"},
      {"nothing set", "{}", "refused"},
      {"a bad element", R"({"elements":[{}],"truncated":false})", "refused"},
      {"not an object", "1", "refused"},
  });
}

TEST(DesktopRecords, SessionsAndCommandsLeaveOutAnEmptyReasonAndValue) {
  expectReads<Session>({
      {"every member", R"({"reason":"r","phase":"paused","target":{"pid":1,"window_id":"w"},"id":"s"})",
       R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"paused","reason":"r"})"},
      {"no reason", R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"ready"})",
       R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"ready"})"},
      {"an empty reason", R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"ready","reason":""})",
       R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"ready"})"},
      {"a null reason", R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"ready","reason":null})", "refused"},
      {"a reason of the wrong type", R"({"id":"s","target":{"pid":1,"window_id":"w"},"phase":"ready","reason":2})",
       "refused"},
      {"nothing set", "{}", "refused"},
      {"no phase", R"({"id":"s","target":{"pid":1,"window_id":"w"}})", "refused"},
      {"not an object", "\"s\"", "refused"},
  });
  expectReads<Command>({
      {"every member", R"({"value":"x","action":"set_value","element_id":"e","revision":3,"session_id":"s"})",
       R"({"session_id":"s","revision":3,"element_id":"e","action":"set_value","value":"x"})"},
      {"no value", R"({"session_id":"s","revision":3,"element_id":"e","action":"press"})",
       R"({"session_id":"s","revision":3,"element_id":"e","action":"press"})"},
      {"a null value", R"({"session_id":"s","revision":3,"element_id":"e","action":"press","value":null})", "refused"},
      {"a negative revision", R"({"session_id":"s","revision":-1,"element_id":"e","action":"press"})", "refused"},
      {"a revision of the wrong type", R"({"session_id":"s","revision":"3","element_id":"e","action":"press"})",
       "refused"},
      {"nothing set", "{}", "refused"},
      {"not an object", "[]", "refused"},
  });
}

TEST(DesktopRecords, CapturedImagesTakeTheirSessionFromTheHost) {
  expectReads<CapturedImage>({
      {"every member the engine sends", R"({"mime":"image/png","width":2,"height":3,"data_base64":"AA=="})",
       R"({"session":{"id":"","target":{"pid":0,"window_id":""},"phase":""},"revision":0,"mime":"image/png",)"
       R"("width":2,"height":3,"data_base64":"AA=="})"},
      {"nothing set", "{}", "refused"},
      {"a size of the wrong type", R"({"mime":"image/png","width":"2","height":3,"data_base64":""})", "refused"},
      {"a size beyond its type", R"({"mime":"image/png","width":1e300,"height":3,"data_base64":""})", "refused"},
      {"not an object", "null", "refused"},
  });
}

TEST(DesktopRecords, WrittenForThePageAndTheEngine) {
  Session s{.ID = "s", .Target = {4, "w"}, .Phase = kPhaseReady};
  Element e{.ID = "e", .Role = "text", .Enabled = true, .Actions = {kActionSetValue}};
  struct {
    const char* what;
    Json value;
    const char* json;
  } cases[] = {
      {"an empty snapshot", Snapshot{},
       R"({"session":{"id":"","target":{"pid":0,"window_id":""},"phase":""},"revision":0,"elements":[],)"
       R"("truncated":false})"},
      {"a snapshot", Snapshot{.Session = s, .Revision = 9, .Elements = {e}, .Truncated = true},
       R"({"session":{"id":"s","target":{"pid":4,"window_id":"w"},"phase":"ready"},"revision":9,"elements":[)"
       R"({"id":"e","role":"text","title":"","description":"","value":"","enabled":true,"secure":false,)"
       R"("actions":["set_value"]}],"truncated":true})"},
      {"an action without a value", ElementAction{.ElementID = "e", .Action = kActionPress},
       R"({"element_id":"e","action":"press"})"},
      {"an action with a value", ElementAction{.ElementID = "e", .Action = kActionSetValue, .Value = "v"},
       R"({"element_id":"e","action":"set_value","value":"v"})"},
      {"an empty window", Window{}, R"({"target":{"pid":0,"window_id":""},"title":"","bundle_id":""})"},
      {"an empty issue", DiscoveryIssue{}, R"({"bundle_id":"","reason":""})"},
      {"an empty inspection", Inspection{}, R"({"elements":[],"truncated":false})"},
      {"an empty command", Command{}, R"({"session_id":"","revision":0,"element_id":"","action":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DumpJson(c.value), c.json);
  }
}

}  // namespace
}  // namespace kyn::desktophost
