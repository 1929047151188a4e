/*
 * Runs the feedback functions against HTTP servers on loopback ports. The fixture's server answers
 * with whatever status and reply a test has set and keeps the request it got, so a test sets the
 * answer, makes the call and then compares what arrived. Since the calls block until the response
 * is in, the recorded fields are filled by the time they return. The last test starts a proxy of
 * its own to check the route chosen by the egress source.
 */
#include "app/system/feedback.h"
#include "base/wait_until.h"

#include <httplib.h>

#include <thread>

#include "app/core/test_support.h"
#include "base/base64.h"
#include "base/mutex.h"

namespace kyn::app {
namespace {

// A loopback stand-in for the feedback service; records what it received.
class FeedbackServer {
 public:
  FeedbackServer() {
    srv_.Post("/api/v1/public/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's worker threads; the lock keeps two requests from writing the
      // recorded fields at once.
      MutexLock lk(mu_);
      lastBody = req.body;
      lastAgent = req.get_header_value("User-Agent");
      res.status = status;
    });
    srv_.Post("/api/v1/public/feedback/attachments", [this](const httplib::Request& req, httplib::Response& res) {
      MutexLock lk(mu_);
      // A failed ASSERT leaves only this handler, not the test. The reply then has no body, so the
      // upload under test fails as well.
      ASSERT_TRUE(req.is_multipart_form_data());
      ASSERT_TRUE(req.has_file("file"));
      file = req.get_file_value("file");
      res.status = status;
      res.set_content(reply, "application/json");
    });
    // The system picks a free port, and it is known before the thread starts, so url() is valid
    // once the constructor is done.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() only acts on a running server, so a destructor that came too early would wait in
    // join() forever.
    WaitUntil([this] { return srv_.is_running(); });
  }
  ~FeedbackServer() {
    // stop() makes listen_after_bind() return; without it join() would not end, and destroying a
    // thread that is still joinable terminates the process.
    srv_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  int status = 200;
  std::string reply = R"({"data":{"url":"https://cdn.example/x.png"}})";
  std::string lastBody, lastAgent;
  httplib::MultipartFormData file;

 private:
  Mutex mu_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

// A new fixture is built for each test, so status and reply start from their defaults every time.
class FeedbackTest : public testing::AppEnvTest {
 protected:
  FeedbackServer server;
};

TEST_F(FeedbackTest, SubmitSendsTrimmedBodyAndReadsStatus) {
  FeedbackSubmission s;
  s.Category = "  SUGGESTION ";
  // 5000 characters between blanks: the blanks go first, then the text is cut to 4000.
  s.Message = "  " + std::string(5000, 'm') + " ";
  s.Contact = " me@example.com ";
  s.Env = "Mozilla/5.0";
  for (int i = 0; i < 7; ++i) s.Attachments.push_back("https://cdn.example/" + std::to_string(i));
  s.Attachments.insert(s.Attachments.begin(), "http://insecure.example/a");
  FeedbackResult r = SubmitFeedback(s, server.url("/api/v1/public/feedback"));
  ASSERT_TRUE(r.OK) << r.Error;
  Json body = Json::parse(server.lastBody);
  EXPECT_EQ(server.lastAgent, "KYN-App-Feedback");
  EXPECT_EQ(body["category"], "suggestion");
  EXPECT_EQ(body["contact"], "me@example.com");
  ASSERT_EQ(body["attachments"].size(), 6u);
  EXPECT_EQ(body["attachments"][0], "https://cdn.example/0");
  std::string msg = body["message"];
  // The separator directly after the 4000th character proves the exact cut.
  EXPECT_TRUE(msg.starts_with(std::string(4000, 'm') + "\n\n--- 以下由 KYN Agent 自动附带 ---\nKYN Agent v")) << msg;
  EXPECT_NE(msg.find("\n环境: Mozilla/5.0"), std::string::npos);

  server.status = 201;
  s.Category = "bug";
  r = SubmitFeedback(s, server.url("/api/v1/public/feedback"));
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Error, "服务端返回 201，请稍后重试");
  EXPECT_EQ(Json::parse(server.lastBody)["category"], "other");

  // Cleared so that an empty value afterwards shows that no request was sent.
  server.lastBody.clear();
  s.Message = "   ";
  EXPECT_EQ(SubmitFeedback(s, server.url("/api/v1/public/feedback")).Error, "反馈内容不能为空");
  EXPECT_TRUE(server.lastBody.empty());

  // Relies on nothing listening on port 1, so the connection itself fails.
  s.Message = "hi";
  EXPECT_EQ(SubmitFeedback(s, "http://127.0.0.1:1/none").Error, "网络异常，提交失败");
}

TEST_F(FeedbackTest, UploadIsMultipartWithSafeName) {
  // The length is given because the literal contains a NUL byte, where a plain conversion would
  // stop. The 10 + 7 = 17 bytes encode to 24 characters with one "=", so 23 remain without it and
  // 23 % 4 is 3.
  std::string bytes = std::string("\x89PNG\r\n\x1a\n\0\xff", 10) + "payload";
  // Sent without the "=" fill.
  std::string unpadded = Base64Encode(bytes);
  unpadded.erase(unpadded.find_last_not_of('=') + 1);
  ASSERT_NE(unpadded.size() % 4, 0u);
  // The declared type is empty, so the upper-case extension decides. The name also has a backslash
  // path and inner quotes for the file name cleaning to remove.
  FeedbackAttachmentUpload u{"C:\\shots\\my \"shot\".PNG", "", unpadded};
  auto r = UploadFeedbackAttachment(u, server.url("/api/v1/public/feedback/attachments"));
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.URL, "https://cdn.example/x.png");
  EXPECT_EQ(server.file.filename, "my shot.PNG");
  EXPECT_EQ(server.file.content_type, "image/png");
  EXPECT_EQ(server.file.content, bytes);

  struct Case {
    int status;
    std::string reply;
    std::string error;
  };
  // The last two rows are accepted by status but carry no usable URL, which has to count as a
  // failure too.
  for (const Case& c : std::vector<Case>{{413, "", "图片最大 10MB"},
                                         {400, "", "图片最大 10MB"},
                                         {500, "", "服务端返回 500，请稍后重试"},
                                         {200, R"({"data":{}})", "服务端响应异常，请稍后重试"},
                                         {200, "not json", "服务端响应异常，请稍后重试"}}) {
    server.status = c.status;
    server.reply = c.reply;
    EXPECT_EQ(UploadFeedbackAttachment(u, server.url("/api/v1/public/feedback/attachments")).Error, c.error)
        << c.status;
  }
}

TEST_F(FeedbackTest, UploadLimitsAndTypes) {
  std::string url = server.url("/api/v1/public/feedback/attachments");
  std::string exact(10485760, 'a');
  EXPECT_TRUE(UploadFeedbackAttachment({"a.png", "image/png", Base64Encode(exact)}, url).OK);
  // One byte more encodes to the same 13981016 characters as the exact limit, so the length check
  // lets both pass and only the check on the decoded size rejects this one.
  EXPECT_EQ(UploadFeedbackAttachment({"a.png", "image/png", Base64Encode(exact + "a")}, url).Error, "图片最大 10MB");
  auto mov = feedbackAttachmentInput("", "clip.MOV");
  ASSERT_TRUE(mov);
  EXPECT_EQ(mov->contentType, "video/quicktime");
  EXPECT_EQ(mov->limit, 52428800u);
  EXPECT_EQ(UploadFeedbackAttachment({"a.txt", "text/plain", "aGk="}, url).Error,
            "仅支持图片（JPG/PNG/GIF/WebP）与视频（MP4/WebM/MOV）");
  // "@" is outside the base64 alphabet, so both decoding attempts fail. The upper-case type is
  // accepted, as the error is not the one for unsupported types.
  EXPECT_EQ(UploadFeedbackAttachment({"a.gif", "IMAGE/GIF", "@@@@"}, url).Error, "附件内容解码失败");
  EXPECT_EQ(feedbackSafeFileName("   "), "attachment");
  EXPECT_EQ(feedbackSafeFileName("a/b\\c\x01.png"), "c.png");
}

// The proxy sees the absolute address of the request it forwards.
TEST_F(FeedbackTest, GoesThroughTheConfiguredProxy) {
  // The .invalid domain is reserved and does not resolve, so a successful submission must have
  // gone through this proxy.
  httplib::Server proxy;
  Mutex mu;
  std::string seenTarget, seenBody;
  proxy.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    MutexLock lk(mu);
    seenTarget = req.target;
    seenBody = req.body;
    res.status = 200;
  });
  int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread t([&] { proxy.listen_after_bind(); });
  EXPECT_TRUE(WaitUntil([&] { return proxy.is_running(); }));

  FeedbackSubmission s;
  s.Message = "via proxy";
  auto through = [&] { return Result<EgressTransport>(EgressTransport{"http://127.0.0.1:" + std::to_string(port)}); };
  FeedbackResult r = SubmitFeedback(s, "http://feedback.invalid/api/v1/public/feedback", through);
  EXPECT_TRUE(r.OK) << r.Error;
  {
    MutexLock lk(mu);
    EXPECT_EQ(seenTarget, "http://feedback.invalid/api/v1/public/feedback");
    EXPECT_NE(seenBody.find("via proxy"), std::string::npos);
    // Emptied so that the check at the end can show that a failing egress source sends nothing at
    // all.
    seenBody.clear();
  }

  auto broken = [] { return Result<EgressTransport>(Fail("更新代理地址仅支持 http/https: socks5://p")); };
  EXPECT_EQ(SubmitFeedback(s, "http://feedback.invalid/x", broken).Error, "网络配置异常，提交失败");
  EXPECT_EQ(UploadFeedbackAttachment({"a.png", "image/png", "aGk="}, "http://feedback.invalid/x", broken).Error,
            "网络配置异常，上传失败");
  {
    MutexLock lk(mu);
    EXPECT_TRUE(seenBody.empty());
  }
  // The handler refers to local variables, so the server has to stop and its thread has to end
  // before they go out of scope.
  proxy.stop();
  t.join();
}

}  // namespace
}  // namespace kyn::app
