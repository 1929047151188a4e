#pragma once
// A JSON document as the app keeps its configuration: a map of top-level key to the
// value's raw JSON text, so keys written by kyn-core or older versions survive a save
// byte for byte.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"

namespace kyn::app {

using JSONDocument = std::map<std::string, std::string>;

// A settings document larger than this is not read (code "too_large"): kyn-core's whole
// configuration is a few kilobytes.
inline constexpr size_t kSettingsDocumentLimit = size_t{8} << 20;
// Codes of a document that is not usable JSON, beside the file reader's codes.
inline constexpr const char* kDocumentInvalidJSON = "invalid_json";
inline constexpr const char* kDocumentNotObject = "not_object";
// A member the app reads holds a value it cannot use.
inline constexpr const char* kDocumentInvalidValue = "invalid_value";

// Missing, blank or `null`: an empty document. Anything but a JSON object: an error.
// Read with ReadFile (a regular file, bounded), past a byte-order mark; never throws.
Result<JSONDocument> loadJSONDocument(const std::string& path);
// The same from the text; `name` is for messages.
Result<JSONDocument> parseJSONDocument(std::string_view text, const std::string& name);
// Sorted keys, one member a line, final line feed; replaced atomically, an existing file
// keeps its mode, a new one gets `newFileMode`.
Status writeJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode = 0644);
// The same, written beside its place and not yet put there (see StagedFile).
Result<StagedFile> stageJSONDocument(const std::string& path, const JSONDocument& doc, mode_t newFileMode);
// The text of a document as writeJSONDocument lays it out: each member's text as it is
// held (kept members as they were read), so the size is that of the members.
std::string encodeJSONDocument(const JSONDocument& doc);
// Levels past this are laid out compact by indentJSON.
inline constexpr int kIndentDepthLimit = 32;
// The raw value of a JSON text, re-indented as a member at `depth`, two spaces a level;
// linear in its input (levels past kIndentDepthLimit stay compact).
std::string indentJSON(std::string_view raw, int depth = 0);

// Stores the value laid out as a member (indentJSON at depth 1).
void setJSONValue(JSONDocument& doc, const std::string& key, const Json& value);
// A blank value removes the key; otherwise the untrimmed value is stored.
void setJSONValueOrDeleteEmptyString(JSONDocument& doc, const std::string& key, const std::string& value);
// The trimmed string, else the fallback (missing, not a string, blank).
std::string loadJSONString(const JSONDocument& doc, const std::string& key, const std::string& fallback);
// null reads as false; other kinds as the fallback.
bool loadJSONBool(const JSONDocument& doc, const std::string& key, bool fallback);
// Only a positive integer counts.
int64_t loadJSONInt(const JSONDocument& doc, const std::string& key, int64_t fallback);
// The member's value; nullopt when missing, not JSON, or nested deeper than a value the
// app writes.
std::optional<Json> loadJSONValue(const JSONDocument& doc, const std::string& key);

}  // namespace kyn::app
