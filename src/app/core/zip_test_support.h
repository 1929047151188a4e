#pragma once
// Reads a zip written by the app back with libzip, for tests of the exports and bundles.

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "app/core/zip_builder.h"

namespace kyn::app {

// Entry names and contents of a zip file, read back with libzip.
inline std::vector<ZipEntry> readZipForTest(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << "zip_open " << err;
  std::vector<ZipEntry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    zip_file_t* f = zip_fopen_index(z, i, 0);
    std::string content(st.size, '\0');
    if (st.size) {
      EXPECT_EQ(zip_fread(f, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    }
    zip_fclose(f);
    out.push_back({st.name, content});
  }
  zip_close(z);
  return out;
}

}  // namespace kyn::app
