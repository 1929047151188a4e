/*
 * Installs an archive installation's desktop entry for the current user and makes it the handler
 * of its link schemes. Registration reads the one entry under the installation's share/, rewrites
 * its Exec lines to the given program, and compares the result with the user's copy. If the text
 * matches and each scheme's default names that copy, nothing is written. Otherwise the icons go
 * first, then the entry, then the two desktop tools run. Tools go through a replaceable runner
 * whose default starts a child process and reads its output under a time limit.
 */
#include "update/desktop_entry.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/env.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace kyn::update {

namespace {

constexpr std::string_view kEntrySuffix = ".desktop";
constexpr std::string_view kSchemeType = "x-scheme-handler/";
// Applies to each tool run by itself, not to the registration as a whole.
constexpr auto kToolLimit = std::chrono::seconds(20);

// A final newline yields no empty last line, while blank lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". Joining the lines with "\n" therefore restores the text.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "Key=Value" (blanks around "=" allowed); false for group headers, comments and blanks.
bool splitKey(std::string_view line, std::string& key, std::string& value) {
  if (line.empty() || line.front() == '#' || line.front() == '[') return false;
  // The first "=" splits, so a value may itself contain "=".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// The part of an Exec value after its command: a quoted command ends at its closing quote.
Result<std::string> execArguments(std::string_view value) {
  if (value.starts_with('"')) {
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '\\') {
        ++i;
      } else if (value[i] == '"') {
        return std::string(value.substr(i + 1));
      }
    }
    return Fail("unterminated quote in Exec=");
  }
  // The blank stays at the front of the result, so the caller can append it straight to the new
  // command: "kyn-gui %u" gives " %u", and a bare "kyn-gui" gives nothing.
  size_t blank = value.find_first_of(" \t");
  return blank == std::string_view::npos ? std::string() : std::string(value.substr(blank));
}

// A path as the command of an Exec value: quoted when it holds a reserved character,
// then the value's own escapes (backslashes doubled) and "%" written "%%".
Result<std::string> execCommand(const std::string& path) {
  if (path.empty() || path.front() != '/') return Fail("not an absolute path: " + Quote(path));
  if (!utf8::IsValid(path)) return Fail("a desktop entry cannot name a path that is not UTF-8");
  // A newline in the path would end the Exec line early and turn the rest of the path into a line
  // of its own.
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return Fail("a desktop entry cannot name a path with control characters");
  std::string arg;
  if (path.find_first_of(" \t\"'\\><~|&;$*?#`()") == std::string::npos) {
    arg = path;
  } else {
    arg = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  std::string out;
  // The second pass runs over the already quoted text, so the two escapes multiply: one backslash
  // in the path becomes two inside the quotes and four in the file. "%" is doubled whether or not
  // the path was quoted.
  for (char c : arg) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

// Icons of the theme's sizes and its scalable one: (folder under hicolor, file name).
std::vector<std::pair<std::string, std::string>> installedIcons(const fs::path& hicolor, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  // With an error code passed in, a missing folder gives an empty range, so an installation
  // without icons yields an empty list.
  for (const auto& size : fs::directory_iterator(hicolor, ec)) {
    for (const char* ext : {".png", ".svg"}) {
      fs::path icon = size.path() / "apps" / (name + ext);
      if (fs::is_regular_file(icon, ec)) out.emplace_back(size.path().filename().string(), icon.filename().string());
    }
  }
  // Directory order is unspecified; sorting makes the copying order repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Status copyFile(const fs::path& from, const fs::path& to) {
  auto data = KYN_TRY(ReadFile(from.string()));
  KYN_TRY(MakeDirs(to.parent_path().string()));
  return WriteFileAtomic(to.string(), data, 0644);
}

}  // namespace

// Zero entries and several entries fail alike, and a missing folder counts as zero.
Result<InstalledEntry> findInstalledEntry(const std::string& installRoot) {
  fs::path dir = fs::path(installRoot) / "share" / "applications";
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == kEntrySuffix && e.is_regular_file(ec)) found.push_back(e.path());
  if (found.size() != 1) return Fail("the installation carries no single desktop entry in " + dir.string());
  InstalledEntry entry;
  entry.id = found[0].stem().string();
  entry.text = KYN_TRY(ReadFile(found[0].string()));
  bool inMain = false;
  std::string key, value;
  for (const auto& line : splitLines(entry.text)) {
    // Only a group header changes the flag, so keys of later groups such as an action's Icon are
    // ignored.
    if (line.starts_with('[')) inMain = Trim(line) == "[Desktop Entry]";
    if (!inMain || !splitKey(line, key, value)) continue;
    if (key == "Icon") entry.icon = value;
    if (key != "MimeType") continue;
    size_t start = 0;
    while (start < value.size()) {
      // Without a further ";" find gives npos, which min cuts to the value's length, so a last
      // type lacking its ";" is still read.
      size_t end = std::min(value.find(';', start), value.size());
      std::string type = Trim(std::string_view(value).substr(start, end - start));
      // Other MIME types are passed over, and so is the bare prefix, which would give an empty
      // scheme. " x-scheme-handler/other " is trimmed and gives "other".
      if (type.starts_with(kSchemeType) && type.size() > kSchemeType.size())
        entry.schemes.push_back(type.substr(kSchemeType.size()));
      start = end + 1;
    }
  }
  return entry;
}

Result<std::string> entryForProgram(const std::string& text, const std::string& program) {
  // Checked before any line is read, so an unusable path fails even for a text without an Exec
  // line.
  std::string command = KYN_TRY(execCommand(program));
  std::string out;
  std::string key, value;
  for (const auto& line : splitLines(text)) {
    // The group is not looked at, so the commands of actions are replaced too. Blanks around "="
    // vanish in the rewritten line; other lines are copied as they are.
    if (splitKey(line, key, value) && key == "Exec") {
      out += "Exec=" + command + KYN_TRY(execArguments(value)) + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

Result<std::string> runDesktopTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return Fail("no tool to run");
  ProcessOptions o;
  o.argv = argv;
  o.stdinSetup = StdioSetup::Null();
  o.stdoutSetup = StdioSetup::Pipe();
  o.stderrSetup = StdioSetup::Null();
  auto started = Process::Start(o);
  if (!started) return Fail(started.error().Wrap(argv[0]));
  auto& child = *started;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Computed anew at each use from one fixed deadline, so interrupted or repeated waits do not
  // extend the limit.
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  std::string out;
  char buf[4096];
  while (true) {
    if (left().count() <= 0) {
      child->Kill();
      return Fail(argv[0] + ": did not finish in time");
    }
    pollfd p{child->StdoutFd(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left().count()));
    if (ready < 0 && errno != EINTR) return Fail(argv[0] + ": poll failed");
    // Covers both a poll that timed out and one cut short by a signal; the check at the top of the
    // loop decides whether time is left.
    if (ready <= 0) continue;
    auto got = ReadSome(child->StdoutFd(), buf, sizeof buf);
    if (!got) return Fail(got.error().Wrap(argv[0]));
    if (*got == 0) break;
    // Output past the cap is still read but dropped, so the tool does not block on a full pipe.
    // The size is tested before appending, so the result can exceed 65536 bytes by up to one
    // buffer less a byte.
    if (out.size() < (1u << 16)) out.append(buf, *got);
  }
  // End of output does not mean the tool has exited, so the wait gets whatever time remains, and
  // zero if the deadline has just passed.
  auto status = child->WaitFor(std::max(left(), std::chrono::milliseconds(0)));
  if (!status) {
    child->Kill();
    return Fail(argv[0] + ": did not finish in time");
  }
  if (!status->Success()) return Fail(argv[0] + ": " + status->Describe());
  return out;
}

Result<bool> registerDesktopEntry(const Registration& r, bool force) {
  ToolRunner run =
      r.run ? r.run : [](const std::vector<std::string>& argv) { return runDesktopTool(argv, kToolLimit); };
  InstalledEntry installed = KYN_TRY(findInstalledEntry(r.installRoot));
  std::string text = KYN_TRY(entryForProgram(installed.text, r.program));
  fs::path data = r.dataHome.empty() ? fs::path(env::DataHomeDir()) : fs::path(r.dataHome);
  fs::path applications = data / "applications";
  fs::path userEntry = applications / (installed.id + std::string(kEntrySuffix));
  std::string desktopFile = userEntry.filename().string();

  // A user entry that can't be read counts as empty text, so a first registration normally goes
  // straight to writing without asking the desktop anything.
  if (!force && ReadFile(userEntry.string()).value_or("") == text) {
    bool named = true;
    for (const auto& scheme : installed.schemes) {
      auto handler = run({"xdg-mime", "query", "default", std::string(kSchemeType) + scheme});
      // A failed query counts as not named and leads to registering again. An entry without
      // schemes asks nothing, so matching text alone is enough.
      named = named && handler && Trim(*handler) == desktopFile;
    }
    if (named) return false;
  }

  // Icons first: the entry that names them comes once they are there.
  if (!installed.icon.empty()) {
    fs::path from = fs::path(r.installRoot) / "share" / "icons" / "hicolor";
    for (const auto& [size, file] : installedIcons(from, installed.icon))
      KYN_TRY(copyFile(from / size / "apps" / file, data / "icons" / "hicolor" / size / "apps" / file));
  }
  KYN_TRY(MakeDirs(applications.string()));
  KYN_TRY(WriteFileAtomic(userEntry.string(), text, 0644));
  // Runs after the entry is written, since the tool reads that folder. A failure here or below
  // leaves the copied files in place.
  if (auto indexed = run({"update-desktop-database", "-q", applications.string()}); !indexed)
    return Fail(indexed.error().Wrap("update the desktop database"));
  if (!installed.schemes.empty()) {
    // One call names the entry for all schemes at once.
    std::vector<std::string> argv{"xdg-mime", "default", desktopFile};
    for (const auto& scheme : installed.schemes) argv.push_back(std::string(kSchemeType) + scheme);
    if (auto made = run(argv); !made) return Fail(made.error().Wrap("make the entry the link handler"));
  }
  return true;
}

}  // namespace kyn::update
