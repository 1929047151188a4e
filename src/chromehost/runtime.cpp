/*
 * Finds the browser-control runtime folder and checks it at two depths. validateDriver only looks
 * for a few files by name, while VerifyRuntime reads manifest.json, compares its identity with the
 * constants and the requested target, then walks the folder and hashes what it finds. Failures
 * come back as error text and no state is kept between calls, so each call sees the folder as it
 * is on disk at that moment.
 */
#include "chromehost/runtime.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "coreapi/sidecar/manifest.h"

namespace kyn::chromehost {

namespace fs = std::filesystem;

namespace {

// On Linux this link points at the running program; a failed read gives an empty string, which
// DriverDirectory passes on as "not found".
std::string executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return {};
  return p.string();
}

bool isWindowsTarget(std::string_view target) {
  return target.starts_with("windows-");
}

// Names are relative to the runtime folder and written as in the manifest. A "windows-amd64"
// target asks for "node.exe", a Linux one for "node".
std::vector<std::string> requiredFiles(std::string_view target) {
  const std::string exe = isWindowsTarget(target) ? ".exe" : "";
  return {"node" + exe,
          "kyn-browser-launcher" + exe,
          "driver.mjs",
          "mcp.mjs",
          "actions.mjs",
          "LICENSE.node",
          "node_modules/@playwright/mcp/package.json",
          "extension.zip"};
}

struct runtimeManifest {
  int schema = 0;
  std::string target, mcp, extensionID;
  std::map<std::string, std::string> files;
};

// An absent field keeps its default and is left for VerifyRuntime to refuse, for example schema 0
// where 1 is needed. A field of the wrong type throws, and the catch turns that into a failure
// result.
Result<runtimeManifest> decodeManifest(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Fail("manifest is not a JSON object");
  runtimeManifest m;
  try {
    if (j.contains("schema")) m.schema = json::IntegerOrThrow<int>(j.at("schema"));
    if (j.contains("target")) m.target = j.at("target").get<std::string>();
    if (j.contains("mcp")) m.mcp = j.at("mcp").get<std::string>();
    if (j.contains("extension_id")) m.extensionID = j.at("extension_id").get<std::string>();
    if (j.contains("files") && !j.at("files").is_null()) {
      for (const auto& [path, sum] : j.at("files").items()) m.files[path] = sum.get<std::string>();
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return m;
}

}  // namespace

// A non-empty environment value is returned as it stands, without checking that it exists. The
// fallback keeps its ".." unresolved: a program at /opt/kyn/bin/kyn gives
// /opt/kyn/bin/../share/kyn/browser-control.
std::string DriverDirectory() {
  if (auto dir = env::GetOr("KYN_BROWSER_CONTROL_DIR"); !dir.empty()) return dir;
  std::string exe = executablePath();
  if (exe.empty()) return {};
  fs::path p(exe);
  if (p.is_relative()) {
    std::error_code ec;
    p = fs::current_path(ec) / p.lexically_normal();
    if (ec) return {};
  }
  return (p.parent_path() / ".." / "share" / "kyn" / "browser-control").string();
}

// Any machine other than "aarch64", and a failed uname, yields "linux-amd64".
std::string PlatformTarget() {
  std::string arch = "amd64";
  struct utsname u {};
  if (uname(&u) == 0 && std::string_view(u.machine) == "aarch64") arch = "arm64";
  return "linux-" + arch;
}

kyn::Status validateDriver(const std::string& directory) {
  if (directory.empty()) return Fail("KYN browser components are not installed; prepare the browser-control runtime");
  for (const char* name : {"node", "kyn-browser-launcher", "driver.mjs", "node_modules/@playwright/mcp/package.json"}) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes here, while a folder, pipe or
    // dangling link under the right name does not.
    if (::stat((fs::path(directory) / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Fail("KYN browser components are incomplete; reinstall or rebuild the browser-control runtime");
    }
  }
  return Ok();
}

// The cheap checks come first, so a wrong target or an incomplete list is reported before any file
// is hashed.
kyn::Status VerifyRuntime(const std::string& directory, std::string_view target) {
  struct stat st {};
  // lstat looks at the path itself, so a link that leads to a valid runtime folder is still
  // refused.
  if (directory.empty() || ::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail("browser runtime directory unavailable");
  }
  const fs::path root(directory);
  auto text = ReadFile((root / "manifest.json").string(), size_t{1} << 20);
  if (!text) return Fail(text.error().Wrap("browser runtime inventory unavailable"));
  auto manifest = decodeManifest(*text);
  if (!manifest) return Fail(manifest.error().Wrap("invalid browser runtime inventory"));
  const runtimeManifest& m = *manifest;
  if (m.schema != 1 || m.target != target || m.mcp != kRuntimeMCPVersion || m.extensionID != kExpectedExtensionID) {
    return Fail("browser runtime target/version/extension mismatch for " + std::string(target));
  }
  for (const auto& name : requiredFiles(target)) {
    auto it = m.files.find(name);
    // A SHA-256 digest in hex has 64 characters; the length is checked here and the content during
    // the walk.
    if (it == m.files.end() || it->second.size() != 64) return Fail("incomplete browser runtime inventory: " + name);
  }

  // Counts files on disk that match the list. Paths in the walk are distinct, so reaching the size
  // of the list proves that every listed file was found.
  size_t matched = 0;
  std::error_code ec;
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, ec);
  if (ec) return Fail(ec.message());
  for (const auto end = fs::recursive_directory_iterator(); walk != end;) {
    const fs::directory_entry entry = *walk;
    // The entry was copied above because advancing the iterator invalidates what it refers to.
    // Advancing here also lets the loop use continue freely without skipping this step.
    walk.increment(ec);
    if (ec) return Fail(ec.message());
    // Reads the status without following links; otherwise a link would look like its target and
    // pass the test below.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return Fail(ec.message());
    if (fs::is_symlink(status)) return Fail("browser runtime symlink is not permitted");
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return Fail("browser runtime contains a non-regular file");
    const std::string rel = entry.path().lexically_relative(root).generic_string();
    // The manifest is neither looked up nor counted, as it cannot contain its own digest.
    if (rel == "manifest.json") continue;
    auto it = m.files.find(rel);
    if (it == m.files.end()) return Fail("browser runtime contains an unlisted component: " + rel);
    auto sum = sidecar::FileSHA256(entry.path().string());
    if (!sum) return Fail(sum.error());
    // Compared as written: an upper-case digest in the manifest is a mismatch, not a match.
    if (*sum != it->second) return Fail("browser runtime component checksum mismatch: " + rel);
    ++matched;
  }
  // Extra files have already failed above, so a difference here means listed files are absent: 8
  // matched out of 9 listed, for instance.
  if (matched != m.files.size()) return Fail("browser runtime inventory contains missing components");
  return Ok();
}

}  // namespace kyn::chromehost
