/*
 * Packs a FileMap into a zip held in a libzip buffer source, then reads that buffer back as a
 * string. Entries are only registered in the loop; zip_close does the compressing and writing, so
 * the copied bytes must live until then. Each failure path releases what libzip has not yet taken
 * over.
 */
#include "skins/zip_writer.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace kyn::skins {

namespace {
std::string zipText(zip_error_t* e) {
  return std::string("zip: ") + zip_error_strerror(e);
}
}  // namespace

Result<std::string> buildThemeSkinZip(const FileMap& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) {
    std::string why = zipText(&err);
    zip_error_fini(&err);
    return Fail(why);
  }
  // The archive consumes one reference when closed or discarded; this one is for reading the
  // result.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!z) {
    std::string why = zipText(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return Fail(why);
  }
  zip_error_fini(&err);
  auto failWith = [&](std::string why) {
    zip_discard(z);
    zip_source_free(src);
    return Fail(std::move(why));
  };
  // FileMap is ordered by bytes already.
  for (const auto& [name, bytes] : files) {
    // malloc(0) may return null, which would look like lack of memory, so an empty file asks for
    // one byte.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!copy) return failWith("zip: out of memory");
    std::memcpy(copy, bytes.data(), bytes.size());
    // The final 1 hands `copy` to libzip, which frees it; only when this call fails is it still
    // ours.
    zip_source_t* s = zip_source_buffer(z, copy, bytes.size(), 1);
    if (!s) {
      std::free(copy);
      return failWith(zipText(zip_get_error(z)));
    }
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only on success.
      zip_source_free(s);
      return failWith(zipText(zip_get_error(z)));
    }
    // The DOS epoch: the archive carries no time of its making.
    if (zip_set_file_compression(z, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(z, idx, 0, (1 << 5) | 1, 0) != 0)
      return failWith(zipText(zip_get_error(z)));
  }
  if (zip_close(z) != 0) {
    std::string why = zipText(zip_get_error(z));
    // A failed zip_close leaves the archive open, so it must still be discarded.
    zip_discard(z);
    zip_source_free(src);
    return Fail(why);
  }
  std::string out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<size_t>(size));
      zip_int64_t n = zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
      if (n != size) out.clear();
    }
    zip_source_close(src);
  }
  zip_source_free(src);
  // A failed open, a zero size and a short read all leave `out` empty and end here.
  if (out.empty()) return Fail("zip: cannot read the archive back");
  return out;
}

}  // namespace kyn::skins
