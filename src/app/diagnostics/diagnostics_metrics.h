#pragma once
// A sample of the process's own resource use, polled by the diagnostics window.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/storage_paths.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct AppResourceMetrics {
  std::string SampledAt;
  uint64_t CPUCumMs = 0;
  uint64_t HeapAllocBytes = 0;
  uint64_t HeapSysBytes = 0;
  uint64_t RSSBytes = 0;
  bool RSSIsPeak = true;
  int64_t Threads = 1;  // JSON "threads": live threads of the process
  int64_t DiskBytes = 0;
  std::vector<DiskPartMetrics> DiskParts;
  std::string Toolchain;  // JSON "toolchain"
};
KYN_RECORD_FIELDS(AppResourceMetrics, json::Field("sampledAt", &Self::SampledAt),
                  json::Field("cpuCumMs", &Self::CPUCumMs), json::Field("heapAllocBytes", &Self::HeapAllocBytes),
                  json::Field("heapSysBytes", &Self::HeapSysBytes), json::Field("rssBytes", &Self::RSSBytes),
                  json::Field("rssIsPeak", &Self::RSSIsPeak), json::Field("threads", &Self::Threads),
                  json::Field("diskBytes", &Self::DiskBytes), json::Field("diskParts", &Self::DiskParts),
                  json::Field("toolchain", &Self::Toolchain));

struct ProcessCPUMemory {
  uint64_t cpuMs = 0;
  uint64_t rssBytes = 0;
  bool peak = true;
};
// getrusage: user + system time, and the peak resident size (Linux reports KiB).
ProcessCPUMemory processCPUMemory();
// The "Threads:" line of /proc/self/status, at least 1.
int64_t processThreadCount();
bool fileExists(const std::string& path);
std::vector<DiskPartMetrics> collectDiskParts();
AppResourceMetrics collectAppResourceMetrics();

}  // namespace kyn::app
