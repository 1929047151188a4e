#include "gui/crash_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "app/core/config.h"
#include "app/core/logging.h"
#include "base/files.h"
#include "base/mutex.h"

namespace kyn::gui {

// A report is a panic text and a stack: a file larger than this is not one.
constexpr size_t kCrashReportLimit = size_t{4} << 20;

Json EncodeCrashReport(const CrashReport& r) {
  Json build;
  app::to_json(build, r.Build);
  return Json{{"timestamp", FormatRFC3339Nano(r.Timestamp.UTC())},
              {"panic", r.Panic},
              {"stack", r.Stack},
              {"build", build},
              {"acknowledged", r.Acknowledged}};
}

Result<CrashReport> DecodeCrashReport(const Json& j) {
  if (!j.is_object()) return Fail("crash report: not a JSON object");
  CrashReport r;
  try {
    if (auto it = j.find("timestamp"); it != j.end() && !it->is_null()) {
      auto t = ParseRFC3339(it->get<std::string>());
      if (!t) return Fail("crash report: timestamp: " + t.error().Message());
      r.Timestamp = *t;
    }
    r.Panic = j.value("panic", "");
    r.Stack = j.value("stack", "");
    r.Acknowledged = j.value("acknowledged", false);
    const Json b = j.value("build", Json::object());
    if (!b.is_object()) return Fail("crash report: build is not an object");
    auto text = [&](const char* key) { return b.value(key, std::string()); };
    r.Build.UpdateChannel = text("update_channel");
    r.Build.Environment = text("environment");
    r.Build.APIOrigin = text("api_origin");
    r.Build.AppName = text("app_name");
    r.Build.Version = text("version");
    r.Build.Commit = text("commit");
    r.Build.BuildDate = text("build_date");
    r.Build.Toolchain = text("toolchain");
    r.Build.OS = text("os");
    r.Build.Arch = text("arch");
    r.Build.MainPath = text("main_path");
    r.Build.MainVersion = text("main_version");
  } catch (const std::exception& e) {
    return Fail(std::string("crash report: ") + e.what());
  }
  return r;
}

std::string crashReportDir() {
  return (std::filesystem::path(app::configuredLogDir()) / "crashes").string();
}
std::string crashReportPath() {
  return (std::filesystem::path(crashReportDir()) / "last_crash.json").string();
}

namespace {

Status writeWhole(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  UniqueFd guard(fd);
  if (!WriteAll(fd, bytes)) return Fail("write " + path + ": " + std::strerror(errno));
  return Ok();
}

}  // namespace

Result<std::string> saveCrashReport(const CrashReport& record) {
  std::string path = crashReportPath();
  // The log folder may be the first thing made in the user's state folder.
  KYN_TRY(MakeDirs(crashReportDir(), 0700));
  KYN_TRY(writeWhole(path, EncodeCrashReport(record).dump(2)));
  return path;
}

Result<std::optional<CrashReport>> loadCrashReport() {
  std::string path = crashReportPath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<CrashReport>{};
  auto text = ReadFile(path, kCrashReportLimit);
  if (!text) return Fail(text.error());
  // Decoding copies members, which recurses: a report is a flat record.
  if (JsonNestedDeeperThan(*text, 16)) return Fail("crash report " + path + ": nested too deep");
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded()) return Fail("crash report " + path + ": invalid JSON");
  auto r = DecodeCrashReport(j);
  if (!r) return Fail(r.error());
  r->Path = path;
  return std::optional<CrashReport>(std::move(*r));
}

Result<std::optional<CrashReport>> LoadPendingCrashReport() {
  auto r = loadCrashReport();
  if (!r || !*r) return r;
  if ((*r)->Acknowledged) return std::optional<CrashReport>{};
  return r;
}

Status MarkCrashReportAcknowledged() {
  auto r = loadCrashReport();
  if (!r) return Fail(r.error());
  if (!*r || (*r)->Acknowledged) return Ok();
  (*r)->Acknowledged = true;
  auto saved = saveCrashReport(**r);
  if (!saved) return Fail(saved.error());
  return Ok();
}

Result<std::string> WriteCrashReport(const std::string& value, const std::string& stack) {
  CrashReport r;
  r.Timestamp = Time::NowUTC();
  r.Panic = value;
  r.Stack = stack;
  r.Build = app::CurrentBuildMetadata();
  return saveCrashReport(r);
}

// --- The fault handler -------------------------------------------------------------
// Prepared at install time: a signal handler may not allocate, lock or read the
// configuration, so the path, the JSON around the variable parts and the list of
// loaded modules (for readable frames) are ready beforehand.

namespace {

constexpr int kMaxFrames = 64;
constexpr int kMaxModules = 256;

struct Module {
  uintptr_t start = 0, end = 0;
  char name[256] = {};
};

// The report's folder and path. A changed log folder is prepared in the slot not in use
// and then published, so a fault meanwhile reads a whole path, old or new.
struct ReportPaths {
  char dir[4096];
  char path[4096];
};
ReportPaths gPaths[2];
std::atomic<int> gPathSlot{0};
char gBuildJSON[4096];
Module gModules[kMaxModules];
int gModuleCount = 0;
std::atomic<bool> gHandling{false};
std::terminate_handler gPreviousTerminate = nullptr;

// A fixed buffer with append operations that never allocate.
struct Buf {
  char data[32768];
  size_t len = 0;
  void put(const char* s, size_t n) {
    for (size_t i = 0; i < n && len < sizeof data; ++i) data[len++] = s[i];
  }
  void put(const char* s) { put(s, strlen(s)); }
  void num(uint64_t v, int base = 10, int width = 0) {
    char tmp[32];
    int n = 0;
    do {
      int d = static_cast<int>(v % base);
      tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v /= base;
    } while (v && n < 32);
    while (n < width && n < 32) tmp[n++] = '0';
    while (n) put(&tmp[--n], 1);
  }
  // A JSON string body: quotes, backslashes and control characters escaped.
  void esc(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        char e[2] = {'\\', static_cast<char>(c)};
        put(e, 2);
      } else if (c == '\n') {
        put("\\n");
      } else if (c < 0x20) {
        put("\\u00");
        num(c, 16, 2);
      } else {
        put(reinterpret_cast<const char*>(&c), 1);
      }
    }
  }
  void esc(const char* s) { esc(s, strlen(s)); }
};

int collectModule(dl_phdr_info* info, size_t, void*) {
  if (gModuleCount >= kMaxModules) return 1;
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t s = info->dlpi_addr + ph.p_vaddr;
    lo = std::min(lo, s);
    hi = std::max(hi, s + ph.p_memsz);
  }
  if (hi == 0) return 0;
  Module& m = gModules[gModuleCount++];
  m.start = lo;
  m.end = hi;
  const char* name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "kyn-gui";
  strncpy(m.name, name, sizeof m.name - 1);
  return 0;
}

// Frames as "#n 0xADDR module+0xOFFSET", which addr2line resolves.
void appendStack(Buf& b, int skip) {
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  for (int i = skip; i < n; ++i) {
    auto a = reinterpret_cast<uintptr_t>(frames[i]);
    b.put("#");
    b.num(static_cast<uint64_t>(i - skip));
    b.put(" 0x");
    b.num(a, 16);
    for (int k = 0; k < gModuleCount; ++k) {
      if (a >= gModules[k].start && a < gModules[k].end) {
        b.put(" ");
        b.esc(gModules[k].name);
        b.put("+0x");
        b.num(a - gModules[k].start, 16);
        break;
      }
    }
    b.put("\\n");
  }
}

void appendTimestamp(Buf& b) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Civil date from days since the epoch (no gmtime: it may lock).
  int64_t secs = ts.tv_sec, days = secs / 86400, rem = secs % 86400;
  int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  b.num(y, 10, 4);
  b.put("-");
  b.num(m, 10, 2);
  b.put("-");
  b.num(d, 10, 2);
  b.put("T");
  b.num(rem / 3600, 10, 2);
  b.put(":");
  b.num(rem / 60 % 60, 10, 2);
  b.put(":");
  b.num(rem % 60, 10, 2);
  if (ts.tv_nsec) {
    // Up to nine digits, trailing zeros dropped.
    char frac[10];
    long ns = ts.tv_nsec;
    for (int i = 8; i >= 0; --i, ns /= 10) frac[i] = static_cast<char>('0' + ns % 10);
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    b.put(".");
    b.put(frac, len);
  }
  b.put("Z");
}

// The crash folder and any missing parent, owner-only; async-signal-safe.
void makeDirsNow(const char* dir) {
  static char prefix[sizeof gPaths[0].dir];
  size_t n = strlen(dir);
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && dir[i] != '/') continue;
    memcpy(prefix, dir, i);
    prefix[i] = '\0';
    ::mkdir(prefix, 0700);
  }
}

// Writes the report and the plain panic line; async-signal-safe.
void writeReportNow(const char* panic, int skipFrames) {
  static Buf b;
  b.len = 0;
  b.put("{\n  \"timestamp\": \"");
  appendTimestamp(b);
  b.put("\",\n  \"panic\": \"");
  b.esc(panic);
  b.put("\",\n  \"stack\": \"");
  appendStack(b, skipFrames);
  b.put("\",\n  \"build\": ");
  b.put(gBuildJSON);
  b.put(",\n  \"acknowledged\": false\n}");
  const ReportPaths& paths = gPaths[gPathSlot.load(std::memory_order_acquire)];
  makeDirsNow(paths.dir);
  int fd = ::open(paths.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    size_t off = 0;
    while (off < b.len) {
      ssize_t w = ::write(fd, b.data + off, b.len - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += static_cast<size_t>(w);
    }
    ::close(fd);
  }
  static Buf line;
  line.len = 0;
  line.put("gui panic: ");
  line.put(panic);
  line.put(ok ? " (crash report: " : " (crash report failed: ");
  line.put(ok ? paths.path : "cannot write the file");
  line.put(")\n");
  (void)!::write(2, line.data, line.len);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  if (!gHandling.exchange(true)) {
    static Buf panic;
    panic.len = 0;
    panic.put("signal ");
    panic.num(static_cast<uint64_t>(sig));
    panic.put(" (");
    panic.put(sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
    panic.put(")");
    // Only a fault the kernel raised has an address; a sent signal carries the sender.
    if ((sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0) {
      panic.put(" at 0x");
      panic.num(reinterpret_cast<uintptr_t>(info->si_addr), 16);
    }
    panic.put("\0", 1);
    writeReportNow(panic.data, 2);
  }
  ::_exit(1);
}

void onTerminate() {
  if (!gHandling.exchange(true)) {
    std::string what = "unknown fault";
    if (auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
        int status = 0;
        const std::type_info* t = abi::__cxa_current_exception_type();
        char* name = t ? abi::__cxa_demangle(t->name(), nullptr, nullptr, &status) : nullptr;
        what = std::string("uncaught exception of type ") + (name ? name : (t ? t->name() : "?"));
        free(name);
      }
    } else {
      what = "terminate called without an active exception";
    }
    writeReportNow(what.c_str(), 2);
  }
  ::_exit(1);
}

void prepareReportPaths() {
  static Mutex mu;
  MutexLock lk(mu);
  int next = 1 - gPathSlot.load(std::memory_order_relaxed);
  snprintf(gPaths[next].dir, sizeof gPaths[next].dir, "%s", crashReportDir().c_str());
  snprintf(gPaths[next].path, sizeof gPaths[next].path, "%s", crashReportPath().c_str());
  gPathSlot.store(next, std::memory_order_release);
}

}  // namespace

void InstallCrashHandler() {
  prepareReportPaths();
  // A log folder changed in the settings moves the report with it.
  app::SetLogFolderListener(prepareReportPaths);
  // No folder is made before a fault: the first install runs before the channel's
  // state folder is set up, and would otherwise make it with the wrong mode.
  Json build;
  app::to_json(build, app::CurrentBuildMetadata());
  std::string text = build.dump(2);
  // Indent the nested object one level, as in the saved file.
  std::string indented;
  for (char c : text) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  snprintf(gBuildJSON, sizeof gBuildJSON, "%s", indented.c_str());
  gModuleCount = 0;
  dl_iterate_phdr(collectModule, nullptr);
  // The first backtrace loads the unwinder; do it now, not inside the handler.
  void* warm[2];
  backtrace(warm, 2);

  static bool installed = false;
  if (installed) return;
  installed = true;
  // A separate stack so that a stack overflow still gets its report.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = onFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  gPreviousTerminate = std::set_terminate(onTerminate);
}

}  // namespace kyn::gui
