#include "desktophost/types.h"

namespace kyn::desktophost {

Error MakeCode(const std::string& c) {
  return Error(c, c);
}

std::string CodeOf(const Error& err) {
  for (const Error* e = &err; e; e = e->Cause()) {
    if (e->OwnCode().starts_with("desktop_host.")) return e->OwnCode();
  }
  return {};
}

// Decoding is strict: a reply of the wrong shape must fail rather than fill defaults.
void to_json(Json& j, const Target& v) {
  j = Json{{"pid", v.PID}, {"window_id", v.WindowID}};
}
void from_json(const Json& j, Target& v) {
  v.PID = json::IntegerOrThrow<int64_t>(j.at("pid"));
  v.WindowID = j.at("window_id").get<std::string>();
}

void to_json(Json& j, const Window& v) {
  j = Json{{"target", v.Target}, {"title", v.Title}, {"bundle_id", v.BundleID}};
}
void from_json(const Json& j, Window& v) {
  v.Target = j.at("target").get<Target>();
  v.Title = j.at("title").get<std::string>();
  v.BundleID = j.at("bundle_id").get<std::string>();
}

void to_json(Json& j, const DiscoveryIssue& v) {
  j = Json{{"bundle_id", v.BundleID}, {"reason", v.Reason}};
}
void from_json(const Json& j, DiscoveryIssue& v) {
  v.BundleID = j.at("bundle_id").get<std::string>();
  v.Reason = j.at("reason").get<std::string>();
}

void to_json(Json& j, const Element& v) {
  j = Json{{"id", v.ID},       {"role", v.Role},       {"title", v.Title},   {"description", v.Description},
           {"value", v.Value}, {"enabled", v.Enabled}, {"secure", v.Secure}, {"actions", v.Actions}};
}
void from_json(const Json& j, Element& v) {
  v.ID = j.at("id").get<std::string>();
  v.Role = j.at("role").get<std::string>();
  v.Title = j.at("title").get<std::string>();
  v.Description = j.at("description").get<std::string>();
  v.Value = j.at("value").get<std::string>();
  v.Enabled = j.at("enabled").get<bool>();
  v.Secure = j.at("secure").get<bool>();
  v.Actions = j.at("actions").get<std::vector<std::string>>();
}

void to_json(Json& j, const Inspection& v) {
  j = Json{{"elements", v.Elements}, {"truncated", v.Truncated}};
}
void from_json(const Json& j, Inspection& v) {
  v.Elements = j.at("elements").get<std::vector<Element>>();
  v.Truncated = j.at("truncated").get<bool>();
}

void to_json(Json& j, const Session& v) {
  j = Json{{"id", v.ID}, {"target", v.Target}, {"phase", v.Phase}};
  json::PutOmitEmpty(j, "reason", v.Reason);
}
void from_json(const Json& j, Session& v) {
  v.ID = j.at("id").get<std::string>();
  v.Target = j.at("target").get<Target>();
  v.Phase = j.at("phase").get<std::string>();
  v.Reason = j.value("reason", std::string());
}

void to_json(Json& j, const Snapshot& v) {
  j = Json{{"session", v.Session}, {"revision", v.Revision}, {"elements", v.Elements}, {"truncated", v.Truncated}};
}

void to_json(Json& j, const Command& v) {
  j = Json{{"session_id", v.SessionID}, {"revision", v.Revision}, {"element_id", v.ElementID}, {"action", v.Action}};
  json::PutOmitEmpty(j, "value", v.Value);
}
void from_json(const Json& j, Command& v) {
  v.SessionID = j.at("session_id").get<std::string>();
  v.Revision = json::IntegerOrThrow<uint64_t>(j.at("revision"));
  v.ElementID = j.at("element_id").get<std::string>();
  v.Action = j.at("action").get<std::string>();
  v.Value = j.value("value", std::string());
}

void to_json(Json& j, const ElementAction& v) {
  j = Json{{"element_id", v.ElementID}, {"action", v.Action}};
  json::PutOmitEmpty(j, "value", v.Value);
}

void to_json(Json& j, const CapturedImage& v) {
  j = Json{{"session", v.Session}, {"revision", v.Revision}, {"mime", v.MIME},
           {"width", v.Width},     {"height", v.Height},     {"data_base64", v.Data}};
}
void from_json(const Json& j, CapturedImage& v) {
  v.MIME = j.at("mime").get<std::string>();
  v.Width = json::IntegerOrThrow<int64_t>(j.at("width"));
  v.Height = json::IntegerOrThrow<int64_t>(j.at("height"));
  v.Data = j.at("data_base64").get<std::string>();
}

}  // namespace kyn::desktophost
