/*
 * Declares the browser records as plain values, each with a KYN_RECORD_FIELDS table giving the
 * JSON name and omit rule of its members. The converters in browser.cpp repeat those names and
 * rules by hand, so the two have to change together. OmitEmpty goes by the value and OmitAbsent by
 * whether an optional is filled; a member with neither is always written. Equality is memberwise,
 * so an absent optional differs from one holding 0.
 */
#pragma once
// Params and results of kyn-core's "browser/" methods: the agent's browser as the
// application drives, hosts and watches it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"

namespace kyn::coreapi {

struct BrowserControlTakeoverRequest {
  std::string Reason;                // omit
  std::string Note;                  // omit
  // Held as an optional so that a caller's 0 is not mistaken for leaving the timeout out.
  std::optional<int64_t> TimeoutMS;  // "timeout_ms", absent when not given

  bool operator==(const BrowserControlTakeoverRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserControlTakeoverRequest, json::Field("reason", &Self::Reason, json::Emit::OmitEmpty),
                  json::Field("note", &Self::Note, json::Emit::OmitEmpty),
                  json::Field("timeout_ms", &Self::TimeoutMS, json::Emit::OmitAbsent));

// Confirm and resume send it empty: an empty object.
struct BrowserControlResumeRequest {
  std::string Result;  // omit

  bool operator==(const BrowserControlResumeRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserControlResumeRequest, json::Field("result", &Self::Result, json::Emit::OmitEmpty));

// RequestID names the upload request being answered, so it is sent even when empty; with no Paths
// it stands alone in the object.
struct BrowserUploadProvideRequest {
  std::string RequestID;           // always present
  std::vector<std::string> Paths;  // omit

  bool operator==(const BrowserUploadProvideRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserUploadProvideRequest, json::Field("request_id", &Self::RequestID),
                  json::Field("paths", &Self::Paths, json::Emit::OmitEmpty));

// Both members are filters the caller may leave empty, in which case the request is an empty
// object.
struct BrowserFocusRequest {
  std::string URL;      // omit
  std::string Profile;  // omit

  bool operator==(const BrowserFocusRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserFocusRequest, json::Field("url", &Self::URL, json::Emit::OmitEmpty),
                  json::Field("profile", &Self::Profile, json::Emit::OmitEmpty));

// Keeps Profile even when empty, unlike BrowserFocusRequest, which drops an empty one.
struct BrowserSetDefaultProfileRequest {
  std::string Profile;  // always present

  bool operator==(const BrowserSetDefaultProfileRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserSetDefaultProfileRequest, json::Field("profile", &Self::Profile));

// The two size limits and Quality are left out by different rules: a width of 0 that was given is
// still sent, while a Quality of 0 means not set and never is.
struct BrowserLiveStartRequest {
  std::optional<uint32_t> MaxWidth;   // absent when not given
  std::optional<uint32_t> MaxHeight;  // absent when not given
  uint32_t Quality = 0;               // omit

  bool operator==(const BrowserLiveStartRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserLiveStartRequest, json::Field("max_width", &Self::MaxWidth, json::Emit::OmitAbsent),
                  json::Field("max_height", &Self::MaxHeight, json::Emit::OmitAbsent),
                  json::Field("quality", &Self::Quality, json::Emit::OmitEmpty));

// One user input event forwarded to the agent's browser.
struct BrowserInputRequest {
  // Says which sort of event this is; the receiver needs it because the numeric members below are
  // present in each event, used or not.
  std::string Kind;  // always present
  std::string Action;
  // Plain numbers with no omit rule: a pointer at 0,0 is a real position, so the coordinates are
  // always sent.
  double X = 0;
  double Y = 0;
  std::string Button;
  // Left out when not set, which keeps "no count given" apart from a count of 0.
  std::optional<uint32_t> ClickCount;
  double DeltaX = 0;
  double DeltaY = 0;
  std::string Key;
  std::string Code;
  uint32_t KeyCode = 0;  // always present
  std::string Text;
  uint32_t Modifiers = 0;  // always present
  std::string Value;
  // SelectionStart and SelectionEnd are separate optionals and nothing here ties them together; a
  // caller that means a range has to fill both.
  std::optional<uint32_t> SelectionStart;
  std::optional<uint32_t> SelectionEnd;

  bool operator==(const BrowserInputRequest&) const = default;
};
// The optional members take OmitAbsent and the texts OmitEmpty. Giving x, y or key_code an omit
// rule would make an event at 0 look like one without that member.
KYN_RECORD_FIELDS(BrowserInputRequest, json::Field("kind", &Self::Kind),
                  json::Field("action", &Self::Action, json::Emit::OmitEmpty), json::Field("x", &Self::X),
                  json::Field("y", &Self::Y), json::Field("button", &Self::Button, json::Emit::OmitEmpty),
                  json::Field("click_count", &Self::ClickCount, json::Emit::OmitAbsent),
                  json::Field("delta_x", &Self::DeltaX), json::Field("delta_y", &Self::DeltaY),
                  json::Field("key", &Self::Key, json::Emit::OmitEmpty),
                  json::Field("code", &Self::Code, json::Emit::OmitEmpty), json::Field("key_code", &Self::KeyCode),
                  json::Field("text", &Self::Text, json::Emit::OmitEmpty), json::Field("modifiers", &Self::Modifiers),
                  json::Field("value", &Self::Value, json::Emit::OmitEmpty),
                  json::Field("selection_start", &Self::SelectionStart, json::Emit::OmitAbsent),
                  json::Field("selection_end", &Self::SelectionEnd, json::Emit::OmitAbsent));

// A request with nothing set is an empty object. As a DryRun of false is left out, a missing
// dry_run stands for a real import.
struct BrowserCredentialsImportRequest {
  std::string Endpoint;              // omit
  std::string Profile;               // omit
  std::vector<std::string> Domains;  // omit
  bool DryRun = false;               // omit: count without importing

  bool operator==(const BrowserCredentialsImportRequest&) const = default;
};
KYN_RECORD_FIELDS(BrowserCredentialsImportRequest, json::Field("endpoint", &Self::Endpoint, json::Emit::OmitEmpty),
                  json::Field("profile", &Self::Profile, json::Emit::OmitEmpty),
                  json::Field("domains", &Self::Domains, json::Emit::OmitEmpty),
                  json::Field("dry_run", &Self::DryRun, json::Emit::OmitEmpty));

struct BrowserProfileRecord {
  std::string Name;
  std::string Dir;
  // Written even at 0, and no unit or range is checked here.
  int64_t CreatedAt = 0;
  std::string Note;              // omit
  // A plain bool could not tell a profile set to false from one with no setting.
  std::optional<bool> Headless;  // absent when not set

  bool operator==(const BrowserProfileRecord&) const = default;
};
KYN_RECORD_FIELDS(BrowserProfileRecord, json::Field("name", &Self::Name), json::Field("dir", &Self::Dir),
                  json::Field("created_at", &Self::CreatedAt), json::Field("note", &Self::Note, json::Emit::OmitEmpty),
                  json::Field("headless", &Self::Headless, json::Emit::OmitAbsent));

// The counts are unsigned, so subtracting one from another can wrap: with Total 2 and Imported 3
// the difference is a huge number and not -1.
struct BrowserCredentialsImportResult {
  uint64_t Imported = 0;
  uint64_t Skipped = 0;
  uint64_t Total = 0;
  std::string Source;
  bool DryRun = false;

  bool operator==(const BrowserCredentialsImportResult&) const = default;
};
KYN_RECORD_FIELDS(BrowserCredentialsImportResult, json::Field("imported", &Self::Imported),
                  json::Field("skipped", &Self::Skipped), json::Field("total", &Self::Total),
                  json::Field("source", &Self::Source), json::Field("dry_run", &Self::DryRun));

}  // namespace kyn::coreapi
