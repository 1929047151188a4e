/*
 * Takes one sample of the process's CPU time, memory, threads and disk use from getrusage, glibc's
 * allocator statistics, /proc and the file system. The collector at the end calls the other
 * helpers and adds up the disk parts. Failed CPU or thread readings fall back to defaults, so a
 * sample is still returned.
 */
#include "app/diagnostics/diagnostics_metrics.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "app/core/bridge_shared.h"
#include "app/core/buildinfo.h"
#include "app/core/channel.h"
#include "app/core/config.h"
#include "app/core/path_text.h"
#include "base/time.h"

namespace kyn::app {

ProcessCPUMemory processCPUMemory() {
  struct rusage ru {};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return {0, 0, true};
  // Summed in nanoseconds before dividing, so part milliseconds of user and system time are not
  // lost separately: 1.5 s and 0.25 s give 1750 ms.
  uint64_t ns = (static_cast<uint64_t>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000ull +
                (static_cast<uint64_t>(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000ull;
  return {ns / 1000000ull, static_cast<uint64_t>(ru.ru_maxrss) * 1024ull, true};
}

int64_t processThreadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) {
      try {
        // The label is eight characters long, and stoll skips the tab after it. Text that is not a
        // number throws and gives 1.
        int64_t n = std::stoll(line.substr(8));
        return n > 0 ? n : 1;
      } catch (...) {
        return 1;
      }
    }
  }
  return 1;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<DiskPartMetrics> collectDiskParts() {
  auto home = channelStateHomeDir();
  if (!home || home->empty()) return {};
  std::vector<DiskPartMetrics> parts;
  std::string kyn = joinPath(*home, ".kyn");
  parts.push_back({"工作区与记忆", kyn, dirSize(kyn)});
  std::string logs = configuredLogDir();
  parts.push_back({"日志", logs, dirSize(logs)});
  std::string cfg = joinPath(*home, ".kyn.json");
  struct stat st {};
  // Listed only when present, unlike the two folders above. The second stat fetches the size and
  // covers a file removed since the check.
  if (fileExists(cfg) && ::stat(cfg.c_str(), &st) == 0) parts.push_back({"全局配置", cfg, st.st_size});
  return appendStorageDiskParts(std::move(parts), loadCoreConfig().StoragePaths);
}

AppResourceMetrics collectAppResourceMetrics() {
  AppResourceMetrics m;
  ProcessCPUMemory pc = processCPUMemory();
  m.CPUCumMs = pc.cpuMs;
  m.RSSBytes = pc.rssBytes;
  m.RSSIsPeak = pc.peak;
  struct mallinfo2 mi = ::mallinfo2();
  // Large blocks that malloc maps directly lie outside the arena figures, so hblkhd is added to
  // both the used and the total size.
  m.HeapAllocBytes = mi.uordblks + mi.hblkhd;
  m.HeapSysBytes = mi.arena + mi.hblkhd;
  m.Threads = processThreadCount();
  m.Toolchain = toolchainVersion();
  m.DiskParts = collectDiskParts();
  for (const auto& p : m.DiskParts) m.DiskBytes += p.bytes;
  m.SampledAt = FormatRFC3339(localTime(Time::NowUTC()));
  return m;
}

}  // namespace kyn::app
