/*
 * Turns the build's macros and the downloader's stall limit into plain functions, so callers need
 * neither macros nor downloader.h.
 */
#include "update/build_settings.h"

#include "update/downloader.h"

namespace kyn::update {

std::string codeHostOrigin() {
  return KYN_UPDATE_CODE_HOST_ORIGIN;
}
std::string downloadMirrorHost() {
  return KYN_UPDATE_MIRROR_HOST;
}
std::string releasePublicKey() {
  return KYN_UPDATE_PUBLIC_KEY;
}
std::chrono::milliseconds downloadStallLimit() {
  return kDownloadStallLimit;
}

}  // namespace kyn::update
