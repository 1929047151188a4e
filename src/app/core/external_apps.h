#pragma once
// Opening folders and files in other desktop programs. Programs are found on PATH and
// started with an argv (never through a shell); we neither wait for them nor learn
// whether they managed to open the path.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct ExternalAppInfo {
  std::string ID;
  std::string Name;
  bool Installed = false;
  bool Editor = false;
};
KYN_RECORD_FIELDS(ExternalAppInfo, json::Field("id", &Self::ID), json::Field("name", &Self::Name),
                  json::Field("installed", &Self::Installed),
                  json::Field("editor", &Self::Editor, json::Emit::OmitEmpty));

// A catalogue row. `program` is the executable looked up on PATH; empty for an
// application that has no Linux build and so can never be installed here.
struct externalAppEntry {
  std::string id;
  std::string name;
  std::string program;
  bool editor = false;
  bool installed() const;
  std::string executable() const;  // full path, "" when not found
};

const std::vector<externalAppEntry>& externalAppEntries();

// The message of the error for a catalogue application that cannot be started here.
inline constexpr std::string_view kExternalAppUnavailable = "external app unavailable";

// Built afresh at each call: "files" and "terminal" first, then the catalogue rows.
std::vector<ExternalAppInfo> externalAppCatalog();

Status OpenInExternalApp(std::string_view app, std::string_view path);
Status OpenFileInExternalApp(std::string_view app, std::string_view path, int64_t line);
// A folder is opened; anything else has its folder opened in the file manager.
Status RevealPath(std::string_view path);
// Creates the folder (0755) with its parents, then opens it.
Status OpenDirectory(std::string_view path);
// Only "https://" addresses reach the default browser; the address is one argument.
Status OpenExternalURL(const std::string& address);

}  // namespace kyn::app
