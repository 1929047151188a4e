// The public JSONTestSuite against every reader of kyn-core's frames in both programs:
// each file as a whole frame, as a response's result, as a member no one reads, as an
// error's data (kyn-gui), and through kyn-team's frame reader. y_ files must be taken
// on every path, n_ files refused on every path (and the refusal ends kyn-gui's link),
// and each i_ file must get one answer everywhere.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/wait_until.h"
#include "jsonrpc/invalid_json.h"
#include "jsonrpc/stream_client.h"
#include "team/core_client/frame.h"
#include "team/core_client/test_pipes.h"

namespace kyn {
namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* name;
  std::string (*wrap)(const std::string& file);
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"body", [](const std::string& f) { return f; }},
      {"result", [](const std::string& f) { return R"({"id":1,"result":)" + f + "}"; }},
      {"unread member", [](const std::string& f) { return R"({"id":1,"result":null,"x":)" + f + "}"; }},
      {"error data",
       [](const std::string& f) { return R"({"id":1,"error":{"code":1,"message":"m","data":)" + f + "}}"; }},
  };
  return all;
}

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Whether kyn-gui's link took the frame as JSON. A refusal must end the link.
bool guiTakes(const std::string& shape, const std::string& file, const std::string& body) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto mine = *jsonrpc::FdDuplex::Make(UniqueFd(sv[0]));
  auto theirs = *jsonrpc::FdDuplex::Make(UniqueFd(sv[1]));
  auto client = jsonrpc::NewStreamClient(jsonrpc::NewStream(mine, mine));
  auto peer = jsonrpc::NewStream(theirs, theirs);
  EXPECT_TRUE(client->Start(Context::Background()).has_value());
  Context ctx = Context::Background().WithTimeout(TestLimit(std::chrono::seconds(20)));
  auto call = std::async(std::launch::async, [&]() -> Result<jsonrpc::RawMessage> {
    jsonrpc::RawMessage out;
    KYN_TRY(client->Call(ctx, "m", jsonrpc::Params{}, &out));
    return out;
  });
  EXPECT_TRUE(peer->ReadFrame().has_value());
  EXPECT_TRUE(theirs->Write(frame(body)).has_value());
  auto got = call.get();
  if (!got) {
    const Error& err = got.error();
    bool notJSON = errors::Is(err, jsonrpc::ErrInvalidJSON) || err.Message() == "empty jsonrpc message";
    if (notJSON || shape == "body") {
      EXPECT_TRUE(client->Closed()) << shape << ": a refused frame ends the link";
      auto later = client->Call(ctx, "again", jsonrpc::Params{}, nullptr);
      EXPECT_FALSE(later.has_value());
      if (!later) {
        EXPECT_EQ(later.error().Message(), err.Message()) << shape;
      }
      return !notJSON;
    }
    // The error reply carries its data as it came.
    auto rpc = jsonrpc::AsRPCError(err);
    EXPECT_EQ(shape, "error data") << err.Message();
    EXPECT_TRUE(rpc.has_value()) << err.Message();
    if (rpc) {
      EXPECT_EQ(jsonrpc::CompactJSON(rpc->Data.bytes), jsonrpc::CompactJSON(TrimAscii(file)));
    }
    return true;
  }
  EXPECT_FALSE(client->Closed()) << shape;
  if (shape == "result") {
    // The caller's own parse agrees with the link.
    auto parsed = ParseJson(got->bytes);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().Message());
  } else {
    EXPECT_EQ(shape, "unread member");
    EXPECT_EQ(got->bytes, "null");
  }
  (void)client->Close();
  return true;
}

// Whether kyn-team's frame reader takes the frame.
bool teamTakes(const std::string& shape, const std::string& body) {
  UniqueFd fd = team::core_client::testing::MemoryFile(frame(body));
  team::core_client::FrameReader reader(fd.Get());
  auto msg = reader.next();
  if (!msg) return false;
  if (shape == "result" || shape == "unread member") {
    auto result = team::core_client::decode_core_response(*msg, 1);
    EXPECT_TRUE(result.has_value()) << shape << ": " << result.error().Message();
  }
  return true;
}

TEST(JsonSuite, EveryReaderOfBothProgramsGivesTheSuitesAnswer) {
  IgnoreSigpipe();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(KYN_JSON_SUITE_DIR)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 300u);
  std::map<char, int> seen;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    auto bytes = ReadFile(path.string(), 1 << 20);
    ASSERT_TRUE(bytes.has_value()) << name;
    const std::string& file = *bytes;
    char kind = name[0];
    ++seen[kind];
    std::vector<std::pair<std::string, bool>> answers;
    for (const auto& s : shapes()) {
      std::string body = s.wrap(file);
      // A frame holds at least one byte: the empty file has no body path.
      if (body.empty()) continue;
      answers.emplace_back(std::string("kyn-gui ") + s.name, guiTakes(s.name, file, body));
      if (std::string(s.name) != "error data")
        answers.emplace_back(std::string("kyn-team ") + s.name, teamTakes(s.name, body));
    }
    for (const auto& [path, took] : answers) {
      if (kind == 'y') {
        EXPECT_TRUE(took) << name << " refused by " << path;
      }
      if (kind == 'n') {
        EXPECT_FALSE(took) << name << " taken by " << path;
      }
      if (kind == 'i') {
        EXPECT_EQ(took, answers.front().second) << name << ": " << path << " differs from " << answers.front().first;
      }
    }
  }
  EXPECT_EQ(seen['y'], 95);
  EXPECT_EQ(seen['n'], 188);
  EXPECT_EQ(seen['i'], 35);
}

}  // namespace
}  // namespace kyn
