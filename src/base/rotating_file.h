#pragma once
// Log file that rotates by size: the live file is renamed to "<stem>-<UTC stamp><ext>" when
// the next record would push it past the size limit; old backups are pruned by count and age
// and gzip-compressed on a background thread so that writers never wait for zlib.

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"

namespace kyn::log {

struct RotatingFileOptions {
  std::string path;                     // the live file, e.g. ".../kyn-app.log"
  int64_t maxBytes = 10 * 1024 * 1024;  // rotate before a record would pass this
  int maxBackups = 7;                   // 0 keeps every backup
  std::chrono::hours maxAge{24 * 30};   // 0 keeps backups of any age
  bool compress = true;                 // gzip rotated files
  mode_t mode = 0600;                   // mode of a new live file
  Clock* clock = nullptr;               // backup stamps and age; the real clock when null
};

class RotatingFile : public Sink {
 public:
  explicit RotatingFile(RotatingFileOptions opts);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens (or creates) the live file now, so that an unusable folder is known before any
  // record is lost. Writing opens it on demand as well.
  Status Open();
  // Sink entry: a failed write loses that record and logging goes on.
  void Write(std::string_view line) override;
  Status WriteRecord(std::string_view data);
  // Moves the live file aside now and starts a new one.
  Status Rotate();
  // Closes the live file; a later write opens it again.
  Status Close();
  // Blocks until pending pruning and compression are finished.
  void WaitForMaintenance();

  const std::string& Path() const;
  // Name a backup made at `t` gets (before collision handling).
  std::string BackupName(const Time& t) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyn::log
