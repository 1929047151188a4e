/*
 * Answers one JSON request with one JSON reply, using a Platform for everything that touches the
 * system. Dispatch parses the text, the inner dispatch picks the operation, and each failure
 * becomes an object with an "error" code. Checks run in a fixed order: identity, availability,
 * permission, then the source, so the first that fails decides the reply. Exceptions from
 * malformed fields end in one fixed reply. The remaining helpers build display names, window names
 * and image URLs.
 */
#include "recording/protocol.h"

#include <cstdio>

#include "base/base64.h"

namespace kyn::recording {
namespace {

// A ready-made text, so the failure path has no JSON to build.
constexpr char kNativeFailed[] = R"({"error":"recording.native_failed"})";

Json errorReply(std::string_view code) {
  return Json{{"error", std::string(code)}};
}

Json capabilities(bool granted) {
  return Json{{"supported", true},
              {"permission_granted", granted},
              {"ready", granted},
              {"reason", granted ? "" : "recording.permission_required"},
              {"screen", true},
              {"window", true},
              {"cursor", true},
              {"microphone", false},
              {"system_audio", false},
              {"format", "MP4 / H.264"},
              {"fps", 30}};
}

// A key that is present must have the expected type; a wrong type is a malformed request.
std::string optionalString(const Json& req, const char* key) {
  // Absent and null both give an empty string; any other type makes get throw, which Dispatch
  // turns into the fixed failure reply.
  auto it = req.find(key);
  if (it == req.end() || it->is_null()) return {};
  return it->get<std::string>();
}

StartRequest startRequest(const Json& req) {
  StartRequest out;
  // The path is the one required field: at throws when it is missing.
  out.path = req.at("path").get<std::string>();
  if (auto it = req.find("cursor"); it != req.end() && !it->is_null()) out.cursor = it->get<bool>();
  if (auto v = req.find("video"); v != req.end() && !v->is_null()) {
    // The value is checked and then dropped; StartRequest receives no frame rate from it.
    if (auto it = v->find("fps"); it != v->end()) (void)json::IntegerOrThrow<int>(*it);  // must be a number
    if (auto it = v->find("max_width"); it != v->end()) out.maxWidth = it->get<double>();
    if (auto it = v->find("max_height"); it != v->end()) out.maxHeight = it->get<double>();
  }
  return out;
}

Json dispatch(const Json& req, std::string_view identity, Platform& platform) {
  if (!req.is_object()) throw std::invalid_argument("request is not an object");
  // Only a non-empty string is compared; a request without a claim goes on.
  if (auto it = req.find("host_identity"); it != req.end() && it->is_string()) {
    const auto& claimed = it->get_ref<const std::string&>();
    if (!claimed.empty() && claimed != identity) return errorReply("recording.identity_mismatch");
  }
  if (!platform.Available()) return errorReply("recording.unsupported");

  std::string op;
  if (auto it = req.find("op"); it != req.end() && it->is_string()) op = it->get<std::string>();

  if (op == "capabilities") return capabilities(platform.PermissionGranted());
  if (op == "permission") {
    if (!platform.PermissionGranted()) return errorReply("recording.permission_required");
    return Json{{"permission_granted", true}};
  }
  // Answered ahead of the permission check, so a running recording can still be stopped after
  // permission is withdrawn.
  if (op == "status" || op == "stop") {
    auto status = op == "status" ? platform.RecorderStatus() : platform.StopRecorder();
    if (!status) return errorReply("recording.no_session");
    return *status;
  }
  if (!platform.PermissionGranted()) return errorReply("recording.permission_required");

  const std::string sourceID = optionalString(req, "source_id");
  // Handled before Enumerate, so checking one source does not cost a full listing.
  if (op == "validate") {
    if (auto ok = platform.Validate(sourceID); !ok) return errorReply(ok.error().Text());
    return Json::object();
  }

  auto sources = platform.Enumerate();
  if (!sources) return errorReply(sources.error().Text());
  if (op == "sources") {
    bool thumbnails = false;
    if (auto it = req.find("thumbnails"); it != req.end() && it->is_boolean()) thumbnails = it->get<bool>();
    Json list = Json::array();
    for (const auto& s : *sources) {
      list.push_back(Json{{"id", s.id},
                          {"kind", s.kind},
                          {"name", s.name},
                          {"thumbnail", thumbnails ? platform.Thumbnail(s) : std::string()}});
    }
    return Json{{"sources", std::move(list)}};
  }
  // Points into sources, which lives until the return. Start therefore gets the freshly listed
  // source, not data supplied by the caller.
  const Source* selected = nullptr;
  for (const auto& s : *sources) {
    if (s.id == sourceID) {
      selected = &s;
      break;
    }
  }
  if (selected == nullptr) return errorReply("recording.source_lost");
  // An unknown operation gets this far only with a valid source; otherwise it has already been
  // answered with source_lost.
  if (op != "start") return errorReply("recording.invalid_request");
  // The start fields are parsed only now, so a bad path or type shows up after the source has been
  // found.
  if (auto ok = platform.Start(*selected, startRequest(req)); !ok) return errorReply(ok.error().Text());
  return Json::object();
}

}  // namespace

std::string Dispatch(std::string_view request, std::string_view identity, Platform& platform) {
  try {
    Json req = Json::parse(request, nullptr, /*allow_exceptions=*/false);
    // Text that is not JSON is handled as a request with no fields, while valid JSON that is not
    // an object, such as [1], throws in dispatch.
    if (req.is_discarded()) req = Json::object();
    // Window titles are not always UTF-8; a bad byte must not lose the whole reply.
    return dispatch(req, identity, platform).dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return kNativeFailed;
  }
}

std::string DisplayName(unsigned id, long width, long height) {
  char buf[96];
  // Output 66 at 1920 by 1080 reads "Display 66 · 1920 × 1080". Even with the longest 64-bit
  // values the text takes 66 bytes, well inside the buffer.
  std::snprintf(buf, sizeof buf, "Display %u \u00b7 %ld \u00d7 %ld", id, width, height);
  return buf;
}

// The separator is added even when either part is empty.
std::string WindowName(std::string_view app, std::string_view title) {
  std::string out(app);
  out += " \u2014 ";
  out += title;
  return out;
}

}  // namespace kyn::recording

namespace kyn::recording {

std::string PNGDataURL(std::string_view png) {
  // Base64 turns 3 bytes into 4 characters, so a 300-byte image gives 400 characters after the
  // 22-character prefix.
  return "data:image/png;base64," + Base64Encode(png);
}

}  // namespace kyn::recording
