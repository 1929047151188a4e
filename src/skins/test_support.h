/*
 * Builds skin inputs for tests at three levels: JSON texts, a FileMap that joins them, and that
 * map packed or written to disk. manifestJson feeds skinFiles, whose map goes to zipOf for a
 * well-formed archive, to putFiles for a folder, or to entriesOf. A test can alter the list from
 * entriesOf before rawZip packs it, which gives archives that buildThemeSkinZip would not write.
 */
#pragma once
// Skin packages for tests: a small valid skin, zip archives built entry by entry and skin
// folders laid out in a scratch folder.

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "skins/package.h"
#include "skins/zip_writer.h"

namespace kyn::skins::testing {

inline std::string tokensJson(const std::string& brand = "#4b3fe3") {
  Json t = Json::object();
  for (const auto& n : themeSkinRequiredTokens()) t[n] = "#101010";
  // Set after the loop, so the argument wins even if the required tokens include "brand".
  t["brand"] = brand;
  return t.dump();
}

inline std::string pngBytes(size_t padTo = 16) {
  std::string b("\x89PNG\r\n\x1a\n", 8);
  // A padTo below 8 still keeps the whole signature, because the larger of the two sizes is used.
  b.resize(std::max(padTo, b.size()), '\0');
  return b;
}

inline Json manifestJson(const std::string& id = "acme.ocean", const std::string& version = "1.0.0") {
  return Json{{"schemaVersion", 2}, {"id", id},
              {"name", "Ocean"},    {"version", version},
              {"author", "Acme"},   {"appearance", {{"light", "tokens/light.json"}, {"dark", "tokens/dark.json"}}}};
}

// The two token paths must match those under "appearance" in manifestJson.
inline FileMap skinFiles(const Json& manifest = manifestJson()) {
  return FileMap{{"theme.json", manifest.dump()},
                 {"tokens/light.json", tokensJson()},
                 {"tokens/dark.json", tokensJson("#8888ff")}};
}

inline std::string zipOf(const FileMap& files) {
  return buildThemeSkinZip(files).value();
}

struct Entry {
  std::string name;
  std::string data;
  // When set, rawZip adds a folder entry and ignores `data`.
  bool dir = false;
};

// Entries exactly as given, in order, names unchecked.
inline std::string rawZip(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close gives up one reference to the source; this extra one keeps the buffer readable
  // afterwards.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& e : entries) {
    if (e.dir) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    void* copy = std::malloc(e.data.size() + 1);
    std::memcpy(copy, e.data.data(), e.data.size());
    zip_source_t* s = zip_source_buffer(z, copy, e.data.size(), 1);
    zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_RAW);
  }
  zip_close(z);
  std::string out;
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  out.resize(static_cast<size_t>(zip_source_tell(src)));
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

using ::kyn::testing::TempDir;

// Writes every file of the map below `dir` (relative to the temporary folder).
inline std::string putFiles(const TempDir& tmp, const std::string& dir, const FileMap& files) {
  // The folder is also created for an empty map, so the returned path exists either way.
  std::string base = tmp / dir;
  for (const auto& [k, v] : files) {
    std::string full = base + "/" + k;
    (void)MakeDirs(full.substr(0, full.rfind('/')));
    // Binary mode keeps the bytes exact, and the temporary stream closes at the end of the
    // statement.
    std::ofstream(full, std::ios::binary) << v;
  }
  (void)MakeDirs(base);
  return base;
}

inline std::vector<Entry> entriesOf(const FileMap& files) {
  std::vector<Entry> out;
  for (const auto& [k, v] : files) out.push_back({k, v});
  return out;
}

}  // namespace kyn::skins::testing
