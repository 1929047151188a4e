/*
 * Builds a zip archive in a growing libzip memory buffer and hands it out as one string. The
 * constructor opens the archive over the buffer and stores a failure as text, which Add and Finish
 * then return. Add queues entries; Finish closes the archive, which writes it into the buffer, and
 * reads that back.
 */
#include "app/core/zip_builder.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kyn::app {

struct ZipBuilder::Impl {
  zip_source_t* src = nullptr;  // the in-memory archive; we keep one reference
  zip_t* archive = nullptr;
  std::string initError;
};

namespace {
std::string zipErrorText(zip_error_t* e) {
  return std::string("zip: ") + zip_error_strerror(e);
}
}  // namespace

ZipBuilder::ZipBuilder() : impl_(std::make_unique<Impl>()) {
  zip_error_t err;
  zip_error_init(&err);
  impl_->src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!impl_->src) {
    impl_->initError = zipErrorText(&err);
    zip_error_fini(&err);
    return;
  }
  // The open archive takes over one reference and drops it on close or discard; this second one
  // keeps the buffer readable in Finish.
  zip_source_keep(impl_->src);
  impl_->archive = zip_open_from_source(impl_->src, ZIP_TRUNCATE, &err);
  if (!impl_->archive) impl_->initError = zipErrorText(&err);
  zip_error_fini(&err);
}

ZipBuilder::~ZipBuilder() {
  if (impl_->archive) zip_discard(impl_->archive);
  if (impl_->src) zip_source_free(impl_->src);
}

Status ZipBuilder::Add(std::string_view name, std::string_view bytes) {
  if (!impl_->archive) return Fail(impl_->initError.empty() ? "zip: archive closed" : impl_->initError);
  // libzip frees the copy when the source is released.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  // Empty content still asks for one byte, because malloc(0) may answer null and would look like
  // this failure.
  if (!copy) return Fail("zip: out of memory");
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* s = zip_source_buffer(impl_->archive, copy, bytes.size(), 1);
  if (!s) {
    std::free(copy);
    return Fail(zipErrorText(zip_get_error(impl_->archive)));
  }
  std::string entry(name);
  zip_int64_t idx = zip_file_add(impl_->archive, entry.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // libzip owns the source only once zip_file_add succeeds, so on failure it is released here,
    // along with the copy.
    zip_source_free(s);
    return Fail(zipErrorText(zip_get_error(impl_->archive)));
  }
  if (zip_set_file_compression(impl_->archive, idx, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_mtime(impl_->archive, idx, std::time(nullptr), 0) != 0) {
    return Fail(zipErrorText(zip_get_error(impl_->archive)));
  }
  return Ok();
}

Result<std::string> ZipBuilder::Finish() {
  if (!impl_->archive) return Fail(impl_->initError.empty() ? "zip: archive closed" : impl_->initError);
  zip_t* a = impl_->archive;
  // Cleared before closing, so the destructor won't discard it again and later calls answer "zip:
  // archive closed".
  impl_->archive = nullptr;
  if (zip_close(a) != 0) {
    // The text is copied first because zip_discard frees the archive that holds the error.
    std::string msg = zipErrorText(zip_get_error(a));
    zip_discard(a);
    return Fail(msg);
  }
  zip_source_t* s = impl_->src;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(s, &st) != 0 || zip_source_open(s) != 0) {
    return Fail(zipErrorText(zip_source_error(s)));
  }
  std::string out;
  out.resize(st.size);
  zip_int64_t n = st.size ? zip_source_read(s, out.data(), st.size) : 0;
  zip_source_close(s);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return Fail("zip: short read of the archive");
  return out;
}

}  // namespace kyn::app
