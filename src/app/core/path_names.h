#pragma once
// Folders whose names kyn cannot carry, and the folders it must be able to write.
// The page, the toolkit and JSON carry text: a name with a byte that is not UTF-8
// comes back with U+FFFD in its place, so a look-alike path would be written, and a
// line break splits every line-based record the name goes into. Such a folder is
// refused where it comes in (the environment at start-up, a chosen workspace),
// before anything is written.

#include <optional>
#include <string>
#include <string_view>

#include "app/core/stored_files.h"
#include "base/error.h"

namespace kyn::app {

// Longer paths are refused by the system (PATH_MAX) once they are used.
inline constexpr size_t kMaxPathBytes = 4096;

// "encoding" for a byte that is not UTF-8 text, "control" for a line break or another
// control character, "" for a usable name.
std::string unusablePathName(std::string_view path);
// The path as text that can be shown: such bytes as "\xFF", control characters as "\n"
// or "\x01".
std::string printablePath(std::string_view path);

// The refusal of a chosen workspace path, worded in `language`; nullopt when usable.
std::optional<std::string> workspacePathRefusal(std::string_view path, std::string_view language);

// What the start-up window says when kyn-gui cannot start.
struct StartupProblem {
  std::string heading;
  std::string text;
};
// A folder of the environment (the home, the data and configuration folders) whose name
// kyn cannot carry; checked before anything is written.
std::optional<StartupProblem> startupFolderNameProblem(std::string_view language);
// The problem of a start-up step that could not make or write a folder (its error names it).
StartupProblem startupFolderProblem(const Error& err, std::string_view language);
// The start-up window's language: the settings' when they can be read, else "en" for an
// English locale, else the default "zh".
std::string startupLanguage();

// Whether `folder` (the data folder) takes a write: a one-byte file is written there and
// dropped. The notice of kind "data_folder" when it does not.
std::optional<StoredFileNotice> dataFolderNotice(const std::string& folder);

}  // namespace kyn::app
