#include "app/attachment_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/core/services.h"
#include "app/path_text.h"
#include "attachments/attachments.h"
#include "base/files.h"

namespace kyn::app {

namespace {

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
  std::string base = baseName(path);
  auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
}

// The leading bytes, for files whose name carries no type.
std::string leadingBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string buf(512, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<size_t>(in.gcount()));
  return buf;
}

Result<std::string> copyAttachmentIntoWorkspace(const std::string& source, const std::string& workspace) {
  if (trimSpace(workspace).empty()) return source;
  std::string dir = joinPath(workspace, ".kyn/attachments");
  KYN_TRY(MakeDirs(dir, 0755));
  std::string target = joinPath(dir, std::to_string(Clock::Real().Now().UnixNano()) + "-" + baseName(source));
  std::string data = KYN_TRY(ReadFile(source));
  if (static_cast<int64_t>(data.size()) > kAttachmentImageLimitBytes)
    return Fail("附件超过 50MB 限制: " + baseName(source));
  KYN_TRY(WriteFileAtomic(target, data, 0600));
  return target;
}

}  // namespace

bool pathInsideWorkspace(const std::string& path, const std::string& workspace) {
  std::string p = trimSpace(path), w = trimSpace(workspace);
  if (p.empty() || w.empty()) return false;
  auto rel = relPath(cleanPath(w), cleanPath(p));
  if (!rel) return false;
  return *rel == "." || (*rel != ".." && !rel->starts_with("../"));
}

Result<std::pair<conv::AttachmentRef, adapter::Attachment>> prepareOneForSession(const std::string& path,
                                                                                 const std::string& workspace) {
  std::string source = trimSpace(path);
  if (source.empty()) return Fail("attachment path is required");
  std::string joined = source;
  if (!source.starts_with("/") && !trimSpace(workspace).empty()) joined = joinPath(workspace, source);
  std::string abs = KYN_TRY(absPath(joined));

  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return Fail("stat " + abs + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail("attachment path must be a file: " + abs);

  attachments::File described =
      attachments::Describe(abs, extensionOf(abs).empty() ? leadingBytes(abs) : std::string());
  std::string finalPath = abs;
  bool copied = false;
  if (described.Kind == "image") {
    if (static_cast<int64_t>(st.st_size) > kAttachmentImageLimitBytes)
      return Fail("attachment exceeds 50MB limit: " + baseName(abs));
    if (!trimSpace(workspace).empty() && !pathInsideWorkspace(abs, workspace)) {
      finalPath = KYN_TRY(copyAttachmentIntoWorkspace(abs, workspace));
      copied = true;
    }
  }

  std::string relative;
  if (!trimSpace(workspace).empty()) {
    if (auto rel = relPath(cleanPath(trimSpace(workspace)), cleanPath(finalPath)); rel && !rel->starts_with(".."))
      relative = *rel;
  }
  conv::AttachmentRef ref{.Name = baseName(finalPath),
                          .Path = finalPath,
                          .MIME = described.MIME,
                          .Kind = described.Kind,
                          .WorkspacePath = relative,
                          .OriginalPath = source,
                          .Copied = copied};
  adapter::Attachment runtime{.Name = ref.Name, .Path = finalPath, .MIME = ref.MIME, .Kind = ref.Kind};
  return std::make_pair(std::move(ref), std::move(runtime));
}

Result<PreparedAttachments> AttachmentService::PrepareForSession(const std::vector<std::string>& paths,
                                                                 const std::string& workspace) const {
  PreparedAttachments out;
  for (const auto& p : compactPaths(paths)) {
    auto one = KYN_TRY(prepareOneForSession(p, workspace));
    out.refs.push_back(std::move(one.first));
    out.runtime.push_back(std::move(one.second));
  }
  return out;
}

}  // namespace kyn::app
