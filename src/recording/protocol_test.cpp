/*
 * Checks the dispatcher's replies and the order of its checks by sending JSON requests to a
 * scripted desktop. A test sets the fake's answers, sends a request through `call` and compares
 * the parsed reply. The fake also logs the platform calls that reach it, so a test can show that a
 * refused request stopped before the listing or the start. The last two tests cover the name and
 * data URL helpers, which need no platform.
 */
#include "recording/protocol.h"

#include <gtest/gtest.h>

namespace kyn::recording {
namespace {

// A desktop with one display and one window whose answers each test sets.
class ScriptedPlatform : public Platform {
 public:
  // The defaults let a start succeed, so a test changes just the answers it is about. Reading
  // these two flags is not logged in `calls`.
  bool available = true;
  bool granted = true;
  std::optional<Error> enumerateError;
  // Returned by both RecorderStatus and StopRecorder; left empty, it stands for a desktop that has
  // no recorder yet.
  std::optional<Json> status;
  std::string startError;
  std::string validateError;
  std::vector<Source> sources = {{"screen:1", "screen", "Display 1 \u00b7 800 \u00d7 600", 1},
                                 {"window:42:7", "window", "Editor \u2014 notes", 7}};
  // What reached the platform.
  std::vector<std::string> calls;
  // Written only by a Start that succeeds, so an empty value proves that nothing was recorded even
  // if "start" is in the log.
  std::optional<Source> started;
  StartRequest startRequest;

  bool Available() override { return available; }
  bool PermissionGranted() override { return granted; }
  kyn::Status Validate(std::string_view id) override {
    calls.push_back("validate " + std::string(id));
    // The id is logged before this, so a refused validation still shows in `calls`. An empty error
    // text means success.
    if (!validateError.empty()) return Fail(validateError);
    return Ok();
  }
  Result<std::vector<Source>> Enumerate() override {
    calls.push_back("enumerate");
    if (enumerateError) return std::unexpected(*enumerateError);
    return sources;
  }
  // The source's id is put into the URL so that a test can tell which source the picture was taken
  // for.
  std::string Thumbnail(const Source& s) override { return "data:image/png;base64,thumb-of-" + s.id; }
  kyn::Status Start(const Source& s, const StartRequest& r) override {
    calls.push_back("start");
    // Returning here leaves `started` and `startRequest` as an earlier start set them.
    if (!startError.empty()) return Fail(startError);
    started = s;
    startRequest = r;
    return Ok();
  }
  std::optional<Json> RecorderStatus() override {
    // The log entry is what tells a status from a stop, since both hand back the same object.
    calls.push_back("status");
    return status;
  }
  std::optional<Json> StopRecorder() override {
    calls.push_back("stop");
    return status;
  }
};

// Comparing parsed replies keeps the tests independent of key order and spacing. The default
// identity is the one that the matching requests claim.
Json call(ScriptedPlatform& p, std::string_view request, std::string_view identity = "com.kyn.app") {
  return Json::parse(Dispatch(request, identity, p));
}

TEST(RecordingDispatch, HostIdentityMustMatchTheApplicationWhenGiven) {
  struct Case {
    std::string request;
    std::string identity;
    bool refused;
  } cases[] = {
      {R"({"op":"capabilities"})", "com.kyn.app", false},
      {R"({"op":"capabilities","host_identity":""})", "com.kyn.app", false},
      {R"({"op":"capabilities","host_identity":"com.kyn.app"})", "com.kyn.app", false},
      {R"({"op":"capabilities","host_identity":"com.other"})", "com.kyn.app", true},
      {R"({"op":"status","host_identity":"com.other"})", "com.kyn.app", true},
      // An application that does not know its own identity accepts no claimed one.
      {R"({"op":"capabilities","host_identity":"com.kyn.app"})", "", true},
  };
  for (const auto& c : cases) {
    ScriptedPlatform p;
    // With a recorder present, the status request has no other reason to fail, so its error must
    // come from the identity check.
    p.status = Json{{"phase", "completed"}};
    Json reply = call(p, c.request, c.identity);
    // `contains` has to come first, because indexing a missing key of a mutable object would add
    // it.
    EXPECT_EQ(reply.contains("error") && reply["error"] == "recording.identity_mismatch", c.refused) << c.request;
  }
}

TEST(RecordingDispatch, NoDisplayAnswersUnsupportedForEveryOperation) {
  for (const char* op : {"capabilities", "permission", "status", "sources", "start"}) {
    ScriptedPlatform p;
    p.available = false;
    EXPECT_EQ(call(p, std::string(R"({"op":")") + op + "\"}"), Json({{"error", "recording.unsupported"}})) << op;
    // Listing, validating, starting and asking the recorder are all logged, so an empty log shows
    // that the display check came before them.
    EXPECT_TRUE(p.calls.empty());
  }
}

TEST(RecordingDispatch, CapabilitiesFollowThePermission) {
  ScriptedPlatform p;
  Json granted = call(p, R"({"op":"capabilities"})");
  // The whole object is compared, so a key that is added, dropped or renamed fails here too.
  EXPECT_EQ(granted, Json::parse(R"({"supported":true,"permission_granted":true,"ready":true,"reason":"",
      "screen":true,"window":true,"cursor":true,"microphone":false,"system_audio":false,
      "format":"MP4 / H.264","fps":30})"));
  // The permission is withdrawn on the same platform object, so the second reply must come from
  // asking again and not from a remembered answer.
  p.granted = false;
  Json refused = call(p, R"({"op":"capabilities"})");
  EXPECT_EQ(refused["permission_granted"], false);
  EXPECT_EQ(refused["ready"], false);
  EXPECT_EQ(refused["reason"], "recording.permission_required");
}

// The "anything" case fixes the order: without permission, an unknown operation gets the
// permission error and not the one for an invalid request.
TEST(RecordingDispatch, WithoutPermissionOnlyCapabilitiesStatusAndStopAnswer) {
  struct Case {
    std::string request;
    std::string error;  // empty: not refused for lack of permission
  } cases[] = {
      {R"({"op":"permission"})", "recording.permission_required"},
      {R"({"op":"validate","source_id":"screen:1"})", "recording.permission_required"},
      {R"({"op":"sources","thumbnails":false})", "recording.permission_required"},
      {R"({"op":"start","source_id":"screen:1","path":"/tmp/x.mp4"})", "recording.permission_required"},
      {R"({"op":"anything","source_id":"screen:1"})", "recording.permission_required"},
      {R"({"op":"capabilities"})", ""},
      {R"({"op":"status"})", ""},
      {R"({"op":"stop"})", ""},
  };
  for (const auto& c : cases) {
    ScriptedPlatform p;
    p.granted = false;
    // Status and stop would answer "recording.no_session" without this, and the cases expecting no
    // error would fail for another reason.
    p.status = Json{{"phase", "recording"}};
    Json reply = call(p, c.request);
    if (c.error.empty()) {
      EXPECT_FALSE(reply.contains("error")) << c.request << " " << reply.dump();
    } else {
      EXPECT_EQ(reply, Json({{"error", c.error}})) << c.request;
      // The refusal must come before the source list is read, not merely before the start.
      EXPECT_EQ(std::count(p.calls.begin(), p.calls.end(), "enumerate"), 0) << c.request;
      EXPECT_FALSE(p.started);
    }
  }
  ScriptedPlatform p;
  EXPECT_EQ(call(p, R"({"op":"permission"})"), Json({{"permission_granted", true}}));
}

TEST(RecordingDispatch, StatusAndStopNeedARecorder) {
  ScriptedPlatform p;
  EXPECT_EQ(call(p, R"({"op":"status"})"), Json({{"error", "recording.no_session"}}));
  EXPECT_EQ(call(p, R"({"op":"stop"})"), Json({{"error", "recording.no_session"}}));
  p.status = Json{{"phase", "stopping"}, {"frames", 12}};
  EXPECT_EQ(call(p, R"({"op":"stop"})"), *p.status);
  EXPECT_EQ(p.calls.back(), "stop");
  EXPECT_EQ(call(p, R"({"op":"status"})"), *p.status);
  EXPECT_EQ(p.calls.back(), "status");
}

TEST(RecordingDispatch, ValidateAsksThePlatformWithoutListing) {
  ScriptedPlatform p;
  EXPECT_EQ(call(p, R"({"op":"validate","source_id":"window:42:7"})"), Json::object());
  p.validateError = "recording.source_lost";
  EXPECT_EQ(call(p, R"({"op":"validate"})"), Json({{"error", "recording.source_lost"}}));
  // The exact log proves that no "enumerate" took place. The second entry ends in a blank because
  // a request without `source_id` validates the empty id.
  EXPECT_EQ(p.calls, (std::vector<std::string>{"validate window:42:7", "validate "}));
}

TEST(RecordingDispatch, SourcesListDisplaysAndWindowsWithThumbnailsOnlyWhenAsked) {
  ScriptedPlatform p;
  Json plain = call(p, R"({"op":"sources","thumbnails":false})");
  ASSERT_EQ(plain["sources"].size(), 2u);
  // The thumbnail key stays in the reply as an empty string when no pictures are asked for.
  EXPECT_EQ(plain["sources"][0], Json::parse(R"({"id":"screen:1","kind":"screen",
      "name":"Display 1 · 800 × 600","thumbnail":""})"));
  EXPECT_EQ(plain["sources"][1]["thumbnail"], "");
  Json preview = call(p, R"({"op":"sources","thumbnails":true})");
  EXPECT_EQ(preview["sources"][1]["thumbnail"], "data:image/png;base64,thumb-of-window:42:7");
  EXPECT_FALSE(p.started);
}

TEST(RecordingDispatch, ATitleThatIsNotUTF8DoesNotLoseTheList) {
  ScriptedPlatform p;
  p.sources[1].name = WindowName("xterm", "caf\xe9");  // a Latin-1 title
  Json reply = call(p, R"({"op":"sources"})");
  ASSERT_EQ(reply["sources"].size(), 2u) << reply.dump();
  // 0xE9 opens a three-byte sequence in UTF-8 and nothing follows it here, so that single byte
  // becomes one U+FFFD and the rest of the name survives.
  EXPECT_EQ(reply["sources"][1]["name"], "xterm \u2014 caf\ufffd");
}

// The source is looked up before the operation is judged: "unknown" with an unlisted id gives
// "recording.source_lost", and only with a listed id "recording.invalid_request". The ids
// window:42:8 and window:43:7 each differ from the listed window:42:7 in one part, so the whole id
// has to match.
TEST(RecordingDispatch, OtherOperationsGoThroughTheSourceList) {
  struct Case {
    std::string request;
    Json reply;
  } cases[] = {
      {R"({"op":"start","source_id":"window:42:8","path":"/tmp/a.mp4"})", {{"error", "recording.source_lost"}}},
      {R"({"op":"unknown","source_id":"window:43:7"})", {{"error", "recording.source_lost"}}},
      {R"({"op":"unknown","source_id":"window:42:7"})", {{"error", "recording.invalid_request"}}},
      {R"({"source_id":"screen:1"})", {{"error", "recording.invalid_request"}}},
      // Text that is not JSON counts as a request without keys.
      {"not json", {{"error", "recording.source_lost"}}},
  };
  for (const auto& c : cases) {
    ScriptedPlatform p;
    EXPECT_EQ(call(p, c.request), c.reply) << c.request;
    EXPECT_FALSE(p.started) << c.request;
  }
  ScriptedPlatform p;
  // A failed listing passes its own code on to the reply, for a listing request as well as for a
  // start.
  p.enumerateError = Error("recording.sources_unavailable");
  EXPECT_EQ(call(p, R"({"op":"sources"})"), Json({{"error", "recording.sources_unavailable"}}));
  EXPECT_EQ(call(p, R"({"op":"start","source_id":"screen:1","path":"/x"})"),
            Json({{"error", "recording.sources_unavailable"}}));
  EXPECT_FALSE(p.started);
}

TEST(RecordingDispatch, StartRecordsTheMatchedSourceWithTheRequestedSettings) {
  ScriptedPlatform p;
  Json reply = call(p, R"({"op":"start","source_id":"window:42:7","path":"/tmp/cap.mp4","cursor":true,
      "video":{"fps":30,"max_width":1280,"max_height":720,"format":"mp4_h264"}})");
  EXPECT_EQ(reply, Json::object());
  ASSERT_TRUE(p.started);
  // The request carries just the id, so handle 7 can only have come from the listed source that
  // matched it.
  EXPECT_EQ(p.started->handle, 7u);
  EXPECT_EQ(p.startRequest.path, "/tmp/cap.mp4");
  EXPECT_TRUE(p.startRequest.cursor);
  EXPECT_EQ(p.startRequest.maxWidth, 1280);
  EXPECT_EQ(p.startRequest.maxHeight, 720);

  // `started` is still set from the first request, so this part checks the reply alone.
  p.startError = "recording.encoder_unavailable";
  EXPECT_EQ(call(p, R"({"op":"start","source_id":"screen:1","path":"/tmp/b.mp4"})"),
            Json({{"error", "recording.encoder_unavailable"}}));
}

// These texts are valid JSON, unlike the "not json" case above, but have the wrong shape: not an
// object, no path, a wrong type or a number out of range. The frame rate is checked too, although
// recordings run at a fixed one.
TEST(RecordingDispatch, MalformedRequestsAnswerNativeFailed) {
  for (const char* request : {
           "[1,2]",
           "\"op\"",
           R"({"op":"start","source_id":"screen:1"})",
           R"({"op":"start","source_id":"screen:1","path":7})",
           R"({"op":"validate","source_id":5})",
           R"({"op":"start","source_id":"screen:1","path":"/x","video":{"max_width":"wide"}})",
           R"({"op":"start","source_id":"screen:1","path":"/x","video":{"fps":1e300}})",
           R"({"op":"start","source_id":"screen:1","path":"/x","video":{"fps":true}})",
       }) {
    ScriptedPlatform p;
    // The raw text is compared here without parsing, which fixes the reply byte for byte.
    EXPECT_EQ(Dispatch(request, "com.kyn.app", p), R"({"error":"recording.native_failed"})") << request;
    EXPECT_FALSE(p.started) << request;
  }
}

TEST(RecordingNames, DisplayAndWindowNamesUseTheirSeparators) {
  EXPECT_EQ(DisplayName(69, 1920, 1080), "Display 69 \u00b7 1920 \u00d7 1080");
  EXPECT_EQ(WindowName("Firefox", "Docs"), "Firefox \u2014 Docs");
  // An empty title keeps the separator and its trailing blank.
  EXPECT_EQ(WindowName("xterm", ""), "xterm \u2014 ");
}

TEST(RecordingNames, PNGDataURLIsPlainBase64) {
  // The inputs cover each remainder of three: "f" needs two padding signs, "fo" one and "foo"
  // none. The last one yields "/", which the URL-safe alphabet would write as "_".
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {std::string("\x89PNG\r\n\x1a\n", 8), "iVBORw0KGgo="},
               {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(PNGDataURL(c.in), "data:image/png;base64," + c.out) << c.in;
}

}  // namespace
}  // namespace kyn::recording
