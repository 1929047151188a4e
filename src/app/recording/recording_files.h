#pragma once
// File steps of the recording store: records written through a ".new" sibling, the
// capture folder, the exclusive rename and the user's videos folder.

#include <string>

#include "base/error.h"
#include "base/time.h"

namespace kyn::app::recording {

// Writes `path`.new (0600), flushes it and renames it over `path`.
Status writeRecord(const std::string& path, const std::string& data);
// A new folder (0700) named `prefix` + a random suffix inside `folder`.
Result<std::string> makeCaptureFolder(const std::string& folder, const std::string& prefix);
// Renames without ever replacing: an existing `to` fails with EEXIST in the error's code.
Status renameExclusive(const std::string& from, const std::string& to);
// The XDG videos folder of `home` (user-dirs.dirs), else `home`/Videos.
std::string videosFolder(const std::string& home);
// `t` with the local offset, as session times are written.
Time localTime(const Time& t);

}  // namespace kyn::app::recording
