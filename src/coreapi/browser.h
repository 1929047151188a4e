#pragma once
// Params and results of kyn-core's "browser/" methods: the agent's browser as the
// application drives, hosts and watches it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kyn::coreapi {

struct BrowserControlTakeoverRequest {
  std::string Reason;                // omit
  std::string Note;                  // omit
  std::optional<int64_t> TimeoutMS;  // "timeout_ms", absent when not given

  bool operator==(const BrowserControlTakeoverRequest&) const = default;
};

// Confirm and resume send it empty: an empty object.
struct BrowserControlResumeRequest {
  std::string Result;  // omit

  bool operator==(const BrowserControlResumeRequest&) const = default;
};

struct BrowserUploadProvideRequest {
  std::string RequestID;           // always present
  std::vector<std::string> Paths;  // omit

  bool operator==(const BrowserUploadProvideRequest&) const = default;
};

struct BrowserFocusRequest {
  std::string URL;      // omit
  std::string Profile;  // omit

  bool operator==(const BrowserFocusRequest&) const = default;
};

struct BrowserSetDefaultProfileRequest {
  std::string Profile;  // always present

  bool operator==(const BrowserSetDefaultProfileRequest&) const = default;
};

struct BrowserNavigateRequest {
  std::string URL;  // always present

  bool operator==(const BrowserNavigateRequest&) const = default;
};

struct BrowserTabNewRequest {
  std::string URL;  // omit

  bool operator==(const BrowserTabNewRequest&) const = default;
};

struct BrowserTabSwitchRequest {
  int64_t Index = 0;  // always present

  bool operator==(const BrowserTabSwitchRequest&) const = default;
};

struct BrowserTabCloseRequest {
  std::optional<int64_t> Index;  // absent when not given

  bool operator==(const BrowserTabCloseRequest&) const = default;
};

struct BrowserLiveStartRequest {
  std::optional<uint32_t> MaxWidth;   // absent when not given
  std::optional<uint32_t> MaxHeight;  // absent when not given
  uint32_t Quality = 0;               // omit

  bool operator==(const BrowserLiveStartRequest&) const = default;
};

// One user input event forwarded to the agent's browser.
struct BrowserInputRequest {
  std::string Kind;  // always present
  std::string Action;
  double X = 0;
  double Y = 0;
  std::string Button;
  std::optional<uint32_t> ClickCount;
  double DeltaX = 0;
  double DeltaY = 0;
  std::string Key;
  std::string Code;
  uint32_t KeyCode = 0;  // always present
  std::string Text;
  uint32_t Modifiers = 0;  // always present
  std::string Value;
  std::optional<uint32_t> SelectionStart;
  std::optional<uint32_t> SelectionEnd;

  bool operator==(const BrowserInputRequest&) const = default;
};

struct BrowserHistoryRequest {
  std::string Action;  // always present

  bool operator==(const BrowserHistoryRequest&) const = default;
};

// Launch and close.
struct BrowserProfileRequest {
  std::string Profile;  // omit

  bool operator==(const BrowserProfileRequest&) const = default;
};
using BrowserLaunchRequest = BrowserProfileRequest;
using BrowserCloseRequest = BrowserProfileRequest;

struct BrowserCredentialsImportRequest {
  std::string Endpoint;              // omit
  std::string Profile;               // omit
  std::vector<std::string> Domains;  // omit
  bool DryRun = false;               // omit: count without importing

  bool operator==(const BrowserCredentialsImportRequest&) const = default;
};

struct BrowserTabInfo {
  int64_t Index = 0;
  std::string URL;
  std::string Title;
  bool Active = false;

  bool operator==(const BrowserTabInfo&) const = default;
};

struct BrowserCopySelectionResult {
  std::string Text;

  bool operator==(const BrowserCopySelectionResult&) const = default;
};

struct BrowserProfileRecord {
  std::string Name;
  std::string Dir;
  int64_t CreatedAt = 0;
  std::string Note;              // omit
  std::optional<bool> Headless;  // absent when not set

  bool operator==(const BrowserProfileRecord&) const = default;
};

struct BrowserControlState {
  std::string Mode;
  std::string Reason;                 // omit
  std::string Note;                   // omit
  std::optional<int64_t> DeadlineMS;  // absent when none

  bool operator==(const BrowserControlState&) const = default;
};

struct BrowserRuntimeStatus {
  bool Running = false;
  bool Headless = false;
  std::string BrowserKind;           // omit
  std::string BrowserVersion;        // omit
  std::string Profile;               // omit
  std::string ProfileDir;            // omit
  std::vector<BrowserTabInfo> Tabs;  // always present
  std::string CurrentURL;            // omit
  BrowserControlState Control;       // always present
  std::string LastError;             // omit
  std::string Backend;               // omit
  std::string Phase;                 // omit

  bool operator==(const BrowserRuntimeStatus&) const = default;
};

struct BrowserCredentialsImportResult {
  uint64_t Imported = 0;
  uint64_t Skipped = 0;
  uint64_t Total = 0;
  std::string Source;
  bool DryRun = false;

  bool operator==(const BrowserCredentialsImportResult&) const = default;
};

void to_json(Json& j, const BrowserControlTakeoverRequest& v);
void to_json(Json& j, const BrowserControlResumeRequest& v);
void to_json(Json& j, const BrowserUploadProvideRequest& v);
void to_json(Json& j, const BrowserFocusRequest& v);
void to_json(Json& j, const BrowserSetDefaultProfileRequest& v);
void to_json(Json& j, const BrowserNavigateRequest& v);
void to_json(Json& j, const BrowserTabNewRequest& v);
void to_json(Json& j, const BrowserTabSwitchRequest& v);
void to_json(Json& j, const BrowserTabCloseRequest& v);
void to_json(Json& j, const BrowserLiveStartRequest& v);
void to_json(Json& j, const BrowserInputRequest& v);
void to_json(Json& j, const BrowserHistoryRequest& v);
void to_json(Json& j, const BrowserProfileRequest& v);
void to_json(Json& j, const BrowserCredentialsImportRequest& v);

void to_json(Json& j, const BrowserTabInfo& v);
void from_json(const Json& j, BrowserTabInfo& v);
void to_json(Json& j, const BrowserCopySelectionResult& v);
void from_json(const Json& j, BrowserCopySelectionResult& v);
void to_json(Json& j, const BrowserProfileRecord& v);
void from_json(const Json& j, BrowserProfileRecord& v);
void to_json(Json& j, const BrowserControlState& v);
void from_json(const Json& j, BrowserControlState& v);
void to_json(Json& j, const BrowserRuntimeStatus& v);
void from_json(const Json& j, BrowserRuntimeStatus& v);
void to_json(Json& j, const BrowserCredentialsImportResult& v);
void from_json(const Json& j, BrowserCredentialsImportResult& v);

}  // namespace kyn::coreapi
