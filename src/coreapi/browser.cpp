/*
 * Converts the browser requests, results and status records to and from JSON. Requests have only
 * to_json, because they are only sent; tab, profile, control, status, copy and import results have
 * both directions. Three ways of writing appear: direct assignment keeps a member even at its zero
 * value, PutOmitEmpty drops an empty one, and PutOptional goes by whether a std::optional holds a
 * value. The status record nests the tab and control records and so relies on their converters.
 */
#include "coreapi/browser.h"

#include "coreapi/codec.h"

namespace kyn::coreapi {

using json::Get;
using json::PutOmitEmpty;
using json::PutOptional;

void to_json(Json& j, const BrowserControlTakeoverRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "reason", v.Reason);
  PutOmitEmpty(j, "note", v.Note);
  // Goes by presence and not by value, so a given timeout of 0 stays distinct from no timeout.
  PutOptional(j, "timeout_ms", v.TimeoutMS);
}

void to_json(Json& j, const BrowserControlResumeRequest& v) {
  // With no result set this stays {}, the form that confirm and resume send; without this line it
  // could be null.
  j = Json::object();
  PutOmitEmpty(j, "result", v.Result);
}

void to_json(Json& j, const BrowserUploadProvideRequest& v) {
  j = Json::object();
  j["request_id"] = v.RequestID;
  // An empty list is left out, so such a request holds nothing but request_id.
  PutOmitEmpty(j, "paths", v.Paths);
}

void to_json(Json& j, const BrowserFocusRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "url", v.URL);
  PutOmitEmpty(j, "profile", v.Profile);
}

void to_json(Json& j, const BrowserSetDefaultProfileRequest& v) {
  j = Json{{"profile", v.Profile}};
}

void to_json(Json& j, const BrowserNavigateRequest& v) {
  j = Json{{"url", v.URL}};
}

void to_json(Json& j, const BrowserTabNewRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "url", v.URL);
}

void to_json(Json& j, const BrowserTabSwitchRequest& v) {
  // The index is required here and is written even when it is 0, a value an omit-empty rule would
  // drop.
  j = Json{{"index", v.Index}};
}

void to_json(Json& j, const BrowserTabCloseRequest& v) {
  j = Json::object();
  // Unlike the switch request, closing may leave the index out; index 0 has to remain distinct
  // from none.
  PutOptional(j, "index", v.Index);
}

void to_json(Json& j, const BrowserLiveStartRequest& v) {
  j = Json::object();
  PutOptional(j, "max_width", v.MaxWidth);
  PutOptional(j, "max_height", v.MaxHeight);
  PutOmitEmpty(j, "quality", v.Quality);
}

// One flat record serves all kinds of input. Numbers that are not optional are written whatever
// the kind: with only Kind and Key set, the object has kind, key, and x, y, delta_x, delta_y,
// key_code and modifiers at 0, and nothing else.
void to_json(Json& j, const BrowserInputRequest& v) {
  j = Json::object();
  j["kind"] = v.Kind;
  PutOmitEmpty(j, "action", v.Action);
  j["x"] = v.X;
  j["y"] = v.Y;
  PutOmitEmpty(j, "button", v.Button);
  PutOptional(j, "click_count", v.ClickCount);
  j["delta_x"] = v.DeltaX;
  j["delta_y"] = v.DeltaY;
  PutOmitEmpty(j, "key", v.Key);
  PutOmitEmpty(j, "code", v.Code);
  j["key_code"] = v.KeyCode;
  PutOmitEmpty(j, "text", v.Text);
  j["modifiers"] = v.Modifiers;
  PutOmitEmpty(j, "value", v.Value);
  // Optional because 0 is a meaningful offset, the start of the text, and must not be taken for
  // "no selection given".
  PutOptional(j, "selection_start", v.SelectionStart);
  PutOptional(j, "selection_end", v.SelectionEnd);
}

void to_json(Json& j, const BrowserHistoryRequest& v) {
  j = Json{{"action", v.Action}};
}

void to_json(Json& j, const BrowserProfileRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "profile", v.Profile);
}

void to_json(Json& j, const BrowserCredentialsImportRequest& v) {
  j = Json::object();
  PutOmitEmpty(j, "endpoint", v.Endpoint);
  PutOmitEmpty(j, "profile", v.Profile);
  PutOmitEmpty(j, "domains", v.Domains);
  // False is left out here, while the import result below writes its dry_run either way.
  PutOmitEmpty(j, "dry_run", v.DryRun);
}

void to_json(Json& j, const BrowserTabInfo& v) {
  j = Json{{"index", v.Index}, {"url", v.URL}, {"title", v.Title}, {"active", v.Active}};
}

void from_json(const Json& j, BrowserTabInfo& v) {
  Get(j, "index", v.Index);
  Get(j, "url", v.URL);
  Get(j, "title", v.Title);
  Get(j, "active", v.Active);
}

void to_json(Json& j, const BrowserCopySelectionResult& v) {
  j = Json{{"text", v.Text}};
}

void from_json(const Json& j, BrowserCopySelectionResult& v) {
  Get(j, "text", v.Text);
}

void to_json(Json& j, const BrowserProfileRecord& v) {
  j = Json{{"name", v.Name}, {"dir", v.Dir}, {"created_at", v.CreatedAt}};
  PutOmitEmpty(j, "note", v.Note);
  // Three states reach the wire: true, false, and no member when the profile has no setting of its
  // own.
  PutOptional(j, "headless", v.Headless);
}

void from_json(const Json& j, BrowserProfileRecord& v) {
  Get(j, "name", v.Name);
  Get(j, "dir", v.Dir);
  Get(j, "created_at", v.CreatedAt);
  Get(j, "note", v.Note);
  Get(j, "headless", v.Headless);
}

void to_json(Json& j, const BrowserControlState& v) {
  j = Json{{"mode", v.Mode}};
  PutOmitEmpty(j, "reason", v.Reason);
  PutOmitEmpty(j, "note", v.Note);
  PutOptional(j, "deadline_ms", v.DeadlineMS);
}

void from_json(const Json& j, BrowserControlState& v) {
  Get(j, "mode", v.Mode);
  Get(j, "reason", v.Reason);
  Get(j, "note", v.Note);
  Get(j, "deadline_ms", v.DeadlineMS);
}

// Writes running, headless, tabs and control without an omit-empty rule, so even an idle status
// has them; the remaining texts appear only when set.
void to_json(Json& j, const BrowserRuntimeStatus& v) {
  j = Json{{"running", v.Running}, {"headless", v.Headless}};
  PutOmitEmpty(j, "browser_kind", v.BrowserKind);
  PutOmitEmpty(j, "browser_version", v.BrowserVersion);
  PutOmitEmpty(j, "profile", v.Profile);
  PutOmitEmpty(j, "profile_dir", v.ProfileDir);
  wire::PutRecords(j, "tabs", v.Tabs);
  PutOmitEmpty(j, "current_url", v.CurrentURL);
  j["control"] = Encode(v.Control);
  PutOmitEmpty(j, "last_error", v.LastError);
  PutOmitEmpty(j, "backend", v.Backend);
  PutOmitEmpty(j, "phase", v.Phase);
}

void from_json(const Json& j, BrowserRuntimeStatus& v) {
  Get(j, "running", v.Running);
  Get(j, "headless", v.Headless);
  Get(j, "browser_kind", v.BrowserKind);
  Get(j, "browser_version", v.BrowserVersion);
  Get(j, "profile", v.Profile);
  Get(j, "profile_dir", v.ProfileDir);
  wire::GetRecords(j, "tabs", v.Tabs);
  Get(j, "current_url", v.CurrentURL);
  // The checks come in this order because operator[] on a const Json needs an object that has the
  // name. A missing control, or one such as null or "user", leaves v.Control as it was, so a fresh
  // record keeps its defaults.
  if (j.is_object() && j.contains("control") && j["control"].is_object()) from_json(j["control"], v.Control);
  Get(j, "last_error", v.LastError);
  Get(j, "backend", v.Backend);
  Get(j, "phase", v.Phase);
}

// All five members are written, zeros and false included, so an import that found nothing still
// reports its counts.
void to_json(Json& j, const BrowserCredentialsImportResult& v) {
  j = Json{{"imported", v.Imported},
           {"skipped", v.Skipped},
           {"total", v.Total},
           {"source", v.Source},
           {"dry_run", v.DryRun}};
}

void from_json(const Json& j, BrowserCredentialsImportResult& v) {
  Get(j, "imported", v.Imported);
  Get(j, "skipped", v.Skipped);
  Get(j, "total", v.Total);
  Get(j, "source", v.Source);
  Get(j, "dry_run", v.DryRun);
}

}  // namespace kyn::coreapi
