/*
 * Checks user input, builds a JSON message or a multipart file upload from it and sends that to
 * the endpoint the caller passes. Both senders take the same path: validate and trim, assemble the
 * body, ask the egress source for a transport, send, then turn the outcome into a short text for
 * the user. Transport details go to the log, not into that text. The URL returned by an upload can
 * be listed in a later submission's attachments. Calls share nothing but a constant table of media
 * types.
 */
#include "app/system/feedback.h"

#include <random>

#include "app/core/buildinfo.h"
#include "app/core/channel.h"
#include "app/core/http_client.h"
#include "app/core/path_text.h"
#include "base/base64.h"
#include "base/log.h"
#include "base/utf8.h"

namespace kyn::app {

namespace {

// 10 * 1024 * 1024 bytes for images, and 50 * 1024 * 1024 for video below. sizeMessage repeats
// both figures as text, so they have to change together.
constexpr size_t kImageLimit = 10485760;
constexpr size_t kVideoLimit = 52428800;

struct TypeRow {
  const char* type;
  bool video;
  std::vector<std::string> exts;
};

// Built once, on first use. No extension appears in two rows, so the order of the rows does not
// affect a lookup.
const std::vector<TypeRow>& typeTable() {
  static const std::vector<TypeRow> rows = {
      {"image/jpeg", false, {".jpg", ".jpeg"}}, {"image/png", false, {".png"}}, {"image/gif", false, {".gif"}},
      {"image/webp", false, {".webp"}},         {"video/mp4", true, {".mp4"}},  {"video/webm", true, {".webm"}},
      {"video/quicktime", true, {".mov"}},
  };
  return rows;
}

std::string cutRunes(std::string_view s, size_t n) {
  return std::string(utf8::TruncateRunes(s, n));
}

std::string sizeMessage(const feedbackAttachmentType& t) {
  return t.video ? "视频最大 50MB" : "图片最大 10MB";
}

// 30 hex digits give 120 random bits. The attachment is not searched for the boundary, so the
// length alone keeps the two from colliding.
std::string randomBoundary() {
  std::random_device rd;
  static const char hex[] = "0123456789abcdef";
  std::string b;
  for (int i = 0; i < 30; ++i) b += hex[rd() % 16];
  return b;
}

}  // namespace

// Maps whatever is not one of the two known words to "other": "  SUGGESTION " gives "suggestion",
// "bug" gives "other".
std::string feedbackCategory(std::string_view category) {
  std::string c = toLowerASCII(trimSpace(category));
  return c == "problem" || c == "suggestion" ? c : "other";
}

std::string feedbackDiagnosticBlock(std::string_view envText) {
  BuildMetadata b = CurrentBuildMetadata();
  std::string out = "KYN Agent v" + b.Version;
  if (!b.Commit.empty()) out += " (" + b.Commit.substr(0, 8) + ")";
  out += "\n平台: " + platformOS() + "/" + platformArch();
  std::string e = trimSpace(envText);
  if (!e.empty()) out += "\n环境: " + cutRunes(e, 300);
  return out;
}

std::vector<std::string> feedbackAttachmentURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& raw : urls) {
    std::string u = trimSpace(raw);
    if (u.empty() || u.size() > 512 || !(u.starts_with("https://") || u.starts_with("/storage/"))) continue;
    out.push_back(u);
    if (out.size() == 6) break;
  }
  return out;
}

// A known declared type wins; an empty or unknown one falls back to the extension, so "" with
// "clip.MOV" gives video/quicktime. The contentType returned is the table's own text, never the
// caller's.
std::optional<feedbackAttachmentType> feedbackAttachmentInput(std::string_view contentType, std::string_view fileName) {
  std::string ct = toLowerASCII(trimSpace(contentType));
  for (const auto& r : typeTable()) {
    if (ct == r.type) return feedbackAttachmentType{r.video, r.video ? kVideoLimit : kImageLimit, r.type};
  }
  std::string name(fileName);
  // Looks at the last path segment only, so that a dot in a folder name is not taken for an
  // extension: "a.png/file" has none.
  auto slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  auto dot = last.find_last_of('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = toLowerASCII(last.substr(dot));
  for (const auto& r : typeTable()) {
    for (const auto& e : r.exts) {
      if (e == ext) return feedbackAttachmentType{r.video, r.video ? kVideoLimit : kImageLimit, r.type};
    }
  }
  return std::nullopt;
}

std::string feedbackSafeFileName(std::string_view name) {
  std::string s(name);
  auto pos = s.find_last_of("/\\");
  if (pos != std::string::npos) s = s.substr(pos + 1);
  s = trimSpace(s);
  std::string out;
  // The name ends up inside a quoted header value, where a quote or a line break would end it
  // early. Reading the bytes as unsigned keeps those of multi-byte UTF-8 characters, which would
  // otherwise compare as negative and be dropped.
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"') continue;
    out += static_cast<char>(c);
  }
  return out.empty() ? "attachment" : out;
}

std::string feedbackEndpoint(std::string_view path) {
  return channelServiceOrigin(buildChannel()) + std::string(path);
}

FeedbackResult SubmitFeedback(const FeedbackSubmission& s, const std::string& endpoint, const EgressSource& egress) {
  std::string message = trimSpace(s.Message);
  if (message.empty()) return {false, "反馈内容不能为空"};
  // Cut after trimming, so blanks do not use up the limit, and before the diagnostic block is
  // added, so that block always arrives whole.
  message = cutRunes(message, 4000);
  Json body = Json::object();  // members in alphabetical order
  auto urls = feedbackAttachmentURLs(s.Attachments);
  if (!urls.empty()) body["attachments"] = urls;
  body["category"] = feedbackCategory(s.Category);
  body["contact"] = cutRunes(trimSpace(s.Contact), 160);
  body["message"] = message + "\n\n--- 以下由 KYN Agent 自动附带 ---\n" + feedbackDiagnosticBlock(s.Env);
  std::string encoded;
  // dump() throws when a string is not valid UTF-8.
  try {
    encoded = body.dump();
  } catch (const std::exception&) {
    return {false, "组装反馈失败"};
  }
  auto transport = egress ? egress() : Result<EgressTransport>(EgressTransport{});
  // A source that fails ends the submission; the request does not fall back to a direct
  // connection.
  if (!transport) {
    log::Error("feedback submit failed", {{"stage", "proxy_config"}, {"error", transport.error().Message()}});
    return {false, "网络配置异常，提交失败"};
  }
  HttpRequest req;
  req.url = endpoint;
  req.proxy = transport->proxy;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "KYN-App-Feedback"}};
  req.body = std::move(encoded);
  req.timeout = std::chrono::seconds(15);
  req.maxResponseBytes = 4096;
  auto resp = SendHttpRequest(req);
  if (!resp) {
    log::Warn("feedback submit failed", {{"error", resp.error().Message()}});
    return {false, "网络异常，提交失败"};
  }
  // Only 200 counts as accepted; even 201 is reported as a failure.
  if (resp->status == 200) return {true, ""};
  log::Warn("feedback submit rejected", {{"http", resp->status}});
  return {false, "服务端返回 " + std::to_string(resp->status) + "，请稍后重试"};
}

FeedbackAttachmentUploadResult UploadFeedbackAttachment(const FeedbackAttachmentUpload& u, const std::string& endpoint,
                                                        const EgressSource& egress) {
  auto type = feedbackAttachmentInput(u.ContentType, u.FileName);
  if (!type) return {false, "", "仅支持图片（JPG/PNG/GIF/WebP）与视频（MP4/WebM/MOV）"};
  // Rejects an oversized upload before decoding anything.
  if (u.DataBase64.size() > (type->limit / 3 + 1) * 4) return {false, "", sizeMessage(*type)};
  auto bytes = Base64Decode(u.DataBase64);
  // The second attempt accepts text without the "=" fill and with blanks around it.
  if (!bytes) bytes = Base64Decode(trimSpace(u.DataBase64), {.padded = false});
  if (!bytes) return {false, "", "附件内容解码失败"};
  // Still needed after the length check, which works in whole groups of four characters. For
  // images it admits (10485760 / 3 + 1) * 4 = 13981016 characters, and these can decode to
  // 10485762 bytes, two over the limit.
  if (bytes->size() > type->limit) return {false, "", sizeMessage(*type)};

  std::string boundary = randomBoundary();
  // Each delimiter in the body is the boundary with "--" in front, and the last one also ends in
  // "--"; the request header carries the bare boundary.
  std::string body = "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + feedbackSafeFileName(u.FileName) + "\"\r\n";
  body += "Content-Type: " + type->contentType + "\r\n\r\n";
  body += *bytes;
  body += "\r\n--" + boundary + "--\r\n";
  *bytes = std::string();

  auto transport = egress ? egress() : Result<EgressTransport>(EgressTransport{});
  if (!transport) {
    log::Error("feedback attachment upload failed",
               {{"stage", "proxy_config"}, {"error", transport.error().Message()}});
    return {false, "", "网络配置异常，上传失败"};
  }
  HttpRequest req;
  req.url = endpoint;
  req.proxy = transport->proxy;
  req.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"User-Agent", "KYN-App-Feedback"}};
  req.body = std::move(body);
  req.timeout = std::chrono::seconds(120);
  req.maxResponseBytes = 65536;
  auto resp = SendHttpRequest(req);
  if (!resp) {
    log::Warn("feedback attachment upload failed", {{"error", resp.error().Message()}});
    return {false, "", "网络异常，上传失败"};
  }
  if (resp->status != 200) {
    log::Warn("feedback attachment upload rejected", {{"http", resp->status}});
    if (resp->status == 400 || resp->status == 413) return {false, "", sizeMessage(*type)};
    return {false, "", "服务端返回 " + std::to_string(resp->status) + "，请稍后重试"};
  }
  // With exceptions turned off, bad JSON gives a discarded value that is not an object, so it ends
  // in the same error as a reply without a URL.
  Json reply = Json::parse(resp->body, nullptr, false);
  std::string url;
  if (reply.is_object() && reply.contains("data") && reply["data"].is_object() && reply["data"].contains("url") &&
      reply["data"]["url"].is_string())
    url = reply["data"]["url"].get<std::string>();
  if (url.empty()) return {false, "", "服务端响应异常，请稍后重试"};
  return {true, url, ""};
}

}  // namespace kyn::app
