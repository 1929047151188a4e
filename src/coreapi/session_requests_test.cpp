/*
 * Pins down the JSON text of the session, workspace and mode requests, then checks that some of
 * them survive encoding and decoding. The first test compares exact strings, so key order counts
 * as well as which members are left out. Requests are built by position, so reordering the members
 * of a struct changes what these cases mean.
 */
#include "coreapi/session_requests.h"

#include <gtest/gtest.h>

#include "coreapi/codec.h"

namespace kyn::coreapi {
namespace {

// One case: the JSON already encoded when the table is built, and the exact text expected from it.
struct Golden {
  const char* name;
  Json encoded;
  const char* want;
};

TEST(SessionRequests, EncodeMembersInOrderWithOmitRules) {
  // Time is left unset on purpose of the "create" case: it appears there as 0001-01-01T00:00:00Z,
  // while the empty type, image paths and metadata do not appear.
  SessionMessage msg;
  msg.Role = "user";
  msg.Content = "hi";
  const Golden cases[] = {
      {"snapshot-empty", Encode(StateSnapshotRequest{}), R"({})"},
      {"snapshot", Encode(StateSnapshotRequest{"gui", true}), R"({"source":"gui","include_archived":true})"},
      {"list-all", Encode(ListSessionsRequest{"", "gui", false}), R"({"source":"gui"})"},
      {"list-ws", Encode(ListSessionsRequest{"/w", "gui", true}),
       R"({"workspace_root":"/w","source":"gui","include_archived":true})"},
      {"create-empty", Encode(CreateSessionRequest{}), R"({})"},
      {"create", Encode(CreateSessionRequest{"/w", "t", {msg}, Json{{"source", "gui"}}}),
       R"({"workspace_root":"/w","title":"t","messages":[{"role":"user","content":"hi","time":"0001-01-01T00:00:00Z"}],"metadata":{"source":"gui"}})"},
      {"ref-id-only", Encode(SessionRefRequest{"s1", ""}), R"({"session_id":"s1"})"},
      {"ref-empty-id-kept", Encode(SessionRefRequest{"", "/w"}), R"({"session_id":"","workspace_root":"/w"})"},
      {"rename-empty-title", Encode(RenameSessionRequest{"s1", "", ""}), R"({"session_id":"s1","title":""})"},
      {"meta-clear", Encode(SetSessionMetaRequest{"s1", "", "archived", std::nullopt}),
       R"({"session_id":"s1","key":"archived"})"},
      {"meta-true", Encode(SetSessionMetaRequest{"s1", "", "archived", Json(true)}),
       R"({"session_id":"s1","key":"archived","value":true})"},
      {"meta-text-escaped", Encode(SetSessionMetaRequest{"s1", "", "sandbox_mode", Json("a\"b")}),
       R"({"session_id":"s1","key":"sandbox_mode","value":"a\"b"})"},
      {"current-all", Encode(CurrentSessionRequest{}), R"({})"},
      {"resolve-empty", Encode(ResolveForegroundWorkspaceRequest{}), R"({})"},
      {"ws-list", Encode(WorkspaceListRequest{"gui"}), R"({"source":"gui"})"},
      {"ws-path-empty-kept", Encode(WorkspacePathRequest{""}), R"({"path":""})"},
      {"remember", Encode(RememberWorkspaceRequest{"/w", false}), R"({"path":"/w"})"},
      {"remember-fg", Encode(RememberWorkspaceRequest{"/w", true}), R"({"path":"/w","foreground":true})"},
      {"mode-empty-kept", Encode(SetModeRequest{""}), R"({"mode":""})"},
  };
  // The name is printed on failure, since the loop gives every case the same source position.
  for (const auto& c : cases) EXPECT_EQ(DumpJson(c.encoded), c.want) << c.name;
}

TEST(SessionRequests, DecodeRoundTrips) {
  SetSessionMetaRequest meta{"s1", "/w", "sandbox_mode", Json("read-only")};
  EXPECT_EQ(*Decode<SetSessionMetaRequest>(Encode(meta)), meta);
  // An empty optional must come back empty, not as a null value, because the two mean different
  // things: clearing the key or setting it.
  SetSessionMetaRequest cleared{"s1", "", "archived", std::nullopt};
  EXPECT_EQ(*Decode<SetSessionMetaRequest>(Encode(cleared)), cleared);
  RememberWorkspaceRequest rem{"/w", true};
  EXPECT_EQ(*Decode<RememberWorkspaceRequest>(Encode(rem)), rem);
  // All members are non-default here, so a key lost in either direction makes the comparison fail.
  ListSessionsRequest list{"/w", "gui", true};
  EXPECT_EQ(*Decode<ListSessionsRequest>(Encode(list)), list);
}

}  // namespace
}  // namespace kyn::coreapi
