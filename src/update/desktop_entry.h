#pragma once
// The desktop entry of an archive installation. The installation carries it (and its
// icons) under share/; the desktop learns that kyn-gui handles its link scheme once a
// copy naming this installation's program sits in the user's data folder and the
// desktop's defaults name that copy for the scheme.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kyn::update {

// The one entry an installation carries: share/applications/<id>.desktop.
struct InstalledEntry {
  std::string id;  // the file name without ".desktop"
  std::string text;
  std::string icon;                  // its Icon= name
  std::vector<std::string> schemes;  // from its MimeType= x-scheme-handler/ types
};
// Fails when the installation carries no entry (or more than one).
Result<InstalledEntry> findInstalledEntry(const std::string& installRoot);

// The entry with every Exec= starting with `program` instead of the command it named,
// quoted and escaped as desktop entries require. Fails for a path no entry can hold.
Result<std::string> entryForProgram(const std::string& text, const std::string& program);

// Runs a desktop tool and returns its standard output; a failure to start, a non-zero
// exit and a tool that does not finish in time are errors.
using ToolRunner = std::function<Result<std::string>(const std::vector<std::string>& argv)>;
Result<std::string> runDesktopTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

struct Registration {
  std::string installRoot;
  std::string program;   // the installation's kyn-gui
  std::string dataHome;  // empty: the user's data folder
  ToolRunner run;        // empty: the tools themselves, each given twenty seconds
};

// Writes the user's entry and icons unless they are already this installation's and
// the desktop names the entry for each scheme (or always, with `force`), then has
// update-desktop-database read the folder and xdg-mime make the entry the schemes'
// handler. True when it registered; false when nothing had to change.
Result<bool> registerDesktopEntry(const Registration& r, bool force = false);

}  // namespace kyn::update
