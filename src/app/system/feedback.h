#pragma once
// Feedback sent to the public endpoints of the service origin: attachments first, then
// the message. Every failure is answered in the result's error text, never as an error value.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/egress.h"
#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct FeedbackSubmission {
  std::string Category;
  std::string Message;
  std::string Contact;
  std::string Env;
  std::vector<std::string> Attachments;
};
KYN_RECORD_FIELDS(FeedbackSubmission, json::Field("category", &Self::Category, json::Read::Exact),
                  json::Field("message", &Self::Message, json::Read::Exact),
                  json::Field("contact", &Self::Contact, json::Read::Exact),
                  json::Field("env", &Self::Env, json::Read::Exact),
                  json::Field("attachments", &Self::Attachments, json::Read::EachLenient));

struct FeedbackResult {
  bool OK = false;
  std::string Error;
};
KYN_RECORD_FIELDS(FeedbackResult, json::Field("ok", &Self::OK),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty));

struct FeedbackAttachmentUpload {
  std::string FileName;
  std::string ContentType;
  std::string DataBase64;
};
KYN_RECORD_FIELDS(FeedbackAttachmentUpload, json::Field("fileName", &Self::FileName, json::Read::Exact),
                  json::Field("contentType", &Self::ContentType, json::Read::Exact),
                  json::Field("dataBase64", &Self::DataBase64, json::Read::Exact));

struct FeedbackAttachmentUploadResult {
  bool OK = false;
  std::string URL;
  std::string Error;
};
KYN_RECORD_FIELDS(FeedbackAttachmentUploadResult, json::Field("ok", &Self::OK),
                  json::Field("url", &Self::URL, json::Emit::OmitEmpty),
                  json::Field("error", &Self::Error, json::Emit::OmitEmpty));

struct feedbackAttachmentType {
  bool video = false;
  size_t limit = 0;
  std::string contentType;
};

std::string feedbackCategory(std::string_view category);
std::string feedbackDiagnosticBlock(std::string_view env);
std::vector<std::string> feedbackAttachmentURLs(const std::vector<std::string>& urls);
std::optional<feedbackAttachmentType> feedbackAttachmentInput(std::string_view contentType, std::string_view fileName);
std::string feedbackSafeFileName(std::string_view name);
// The endpoint on the build channel's service origin.
std::string feedbackEndpoint(std::string_view path);

// Where a request finds its transport; empty goes direct.
using EgressSource = std::function<Result<EgressTransport>()>;

// `endpoint` is where the request goes; the bound methods pass feedbackEndpoint(...).
FeedbackResult SubmitFeedback(const FeedbackSubmission& submission, const std::string& endpoint,
                              const EgressSource& egress = {});
FeedbackAttachmentUploadResult UploadFeedbackAttachment(const FeedbackAttachmentUpload& upload,
                                                        const std::string& endpoint, const EgressSource& egress = {});

}  // namespace kyn::app
