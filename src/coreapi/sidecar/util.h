#pragma once
// Small text, path and codec helpers shared by the sidecar files. Not part of the
// package's public surface.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace kyn::sidecar::detail {

std::string TrimSpace(std::string_view s);
bool IsBlank(std::string_view s);
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
// First argument that is not blank after trimming, trimmed; empty when none.
std::string FirstNonBlank(std::initializer_list<std::string_view> values);
// The environment variable, trimmed; empty when unset or blank.
std::string EnvTrimmed(const char* name);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Double-quoted form with backslash escapes for quotes, backslashes and
// non-printable bytes, so odd values stay readable in error texts.
std::string Quote(std::string_view s);

// Lexical clean-up: repeated separators dropped, "." and ".." resolved; "" gives ".".
std::string CleanPath(std::string_view p);
bool IsAbsPath(std::string_view p);
// Parent folder of a path, cleaned; "." when there is none.
std::string DirName(std::string_view p);
std::string BaseName(std::string_view p);
std::string JoinPath(std::string_view a, std::string_view b);
// Absolute and cleaned against the current working folder.
Result<std::string> AbsPath(std::string_view p);

// Manifests and keys are read with kyn::ReadFile (base/files.h): a regular file only,
// opened without blocking, within this bound.
inline constexpr size_t kSidecarTextLimit = size_t{1} << 20;

std::string HexEncode(std::string_view bytes);
Result<std::string> HexDecode(std::string_view text);

}  // namespace kyn::sidecar::detail
