#include "recording/native_encoder.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "recording/native_codec.h"
#include "recording/protocol.h"

namespace kyn::recording {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCodecFile = "kyn-recording-codec.so";

// Installed in the installation's folder of private objects beside its bin folder; a
// program run from the build tree finds the module where the build put it.
std::vector<std::string> codecCandidates() {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back((exe.parent_path().parent_path() / KYN_RECORDING_CODEC_INSTALL_DIR / kCodecFile).string());
#ifdef KYN_RECORDING_CODEC_BUILD_PATH
  out.emplace_back(KYN_RECORDING_CODEC_BUILD_PATH);
#endif
  return out;
}

struct LoadedCodec {
  const CodecModule* module = nullptr;
  std::string error;
};

// Loaded once and kept for the life of the process: encoders made by the module run its
// code until they are gone.
const LoadedCodec& codec() {
  static const LoadedCodec loaded = [] {
    LoadedCodec out;
    for (const auto& path : codecCandidates()) {
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) continue;
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        out.error = why != nullptr ? why : path;
        break;
      }
      auto entry = reinterpret_cast<CodecEntryFn>(::dlsym(handle, kCodecEntry));
      const CodecModule* module = entry != nullptr ? entry() : nullptr;
      if (module == nullptr || module->interfaceVersion != kCodecInterface) {
        // Another build's module: its types may not be ours.
        out.error = path + ": not this build's codec module";
        ::dlclose(handle);
        break;
      }
      out.module = module;
      return out;
    }
    if (out.error.empty()) out.error = std::string(kCodecFile) + " not found";
    log::Warn("recording.codec_unavailable", {{"error", out.error}});
    return out;
  }();
  return loaded;
}

}  // namespace

Result<std::unique_ptr<Encoder>> OpenMP4Encoder(const std::string& path, Size size, int bitRate) {
  const LoadedCodec& c = codec();
  if (c.module == nullptr) return Fail("recording.encoder_unavailable");
  return c.module->openMP4(path, size, bitRate);
}

std::string PNGThumbnail(const FrameView& frame, int maxWidth, int maxHeight) {
  const LoadedCodec& c = codec();
  if (c.module == nullptr) return {};
  std::string png = c.module->png(frame, maxWidth, maxHeight);
  return png.empty() ? std::string() : PNGDataURL(png);
}

}  // namespace kyn::recording
