#include "app/attachments/attachment_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/attachments/attachment_service.h"
#include "app/attachments/chosen_files.h"
#include "app/core/app_context.h"
#include "app/core/bridge_shared.h"
#include "app/core/channel.h"
#include "app/core/desktop.h"
#include "app/core/event_hub.h"
#include "app/core/logging.h"
#include "app/core/path_text.h"
#include "app/system/system_export.h"
#include "app/workspace/workspace_service.h"
#include "attachments/attachments.h"
#include "base/base64.h"
#include "base/env.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/text.h"

namespace kyn::app {

namespace {

Result<struct stat> statFollow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  return st;
}

// Up to `n` leading bytes of a regular file (never a FIFO or device: the read would
// hold the calling thread); fewer when the file is shorter.
Result<std::string> readHead(const std::string& path, size_t n) {
  return ReadFileHead(path, n);
}

int64_t nowNanos(const AppContext& ctx) {
  return ctx.clock().UniqueUnixNano();
}

}  // namespace

std::string attachmentCacheDir() {
  if (UsesWorkspaceState()) return joinPath(DevStateDir(), "attachments");
  if (auto home = channelStateHomeDir(); home && !trimSpace(*home).empty())
    return joinPath(*home, ".kyn/gui-attachments");
  std::string tmp = env::GetOr("TMPDIR");
  return joinPath(tmp.empty() ? "/tmp" : tmp, "kyn-gui/attachments");
}

Result<std::string> previewAssetMIME(const std::string& path) {
  std::string ext = attachments::extensionOf(path);
  if (!ext.empty()) ext.erase(0, 1);
  if (ext == "html" || ext == "htm") return std::string("text/html; charset=utf-8");
  if (ext == "pdf") return std::string("application/pdf");
  if (ext == "svg") return std::string("image/svg+xml");
  return Fail("unsupported preview extension: " + ext);
}

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::pair<conv::AttachmentRef, adapter::Attachment>> prepareOneForSession(const std::string& path,
                                                                                 const std::string& workspace,
                                                                                 int64_t nowNanos);

Result<std::pair<conv::AttachmentRef, adapter::Attachment>> prepareOneForSession(const std::string& path,
                                                                                 const std::string& workspace) {
  return prepareOneForSession(path, workspace, Clock::Real().UniqueUnixNano());
}

Result<std::pair<conv::AttachmentRef, adapter::Attachment>> prepareOneForSession(const std::string& path,
                                                                                 const std::string& workspace,
                                                                                 int64_t nowNanos) {
  std::string source = trimSpace(path);
  if (source.empty()) return Fail("attachment path is required");
  bool haveWorkspace = !trimSpace(workspace).empty();
  std::string joined = source;
  if (!source.starts_with("/") && haveWorkspace) joined = workspace + "/" + source;
  std::string abs = KYN_TRY(absPath(joined));

  auto st = KYN_TRY(statFollow(abs));
  // A FIFO or device is no file to attach, and reading one would hold the call.
  if (!S_ISREG(st.st_mode)) return Fail("attachment path must be a file: " + abs);

  std::string mime = attachments::detectAttachmentMIME(abs);
  std::string kind = attachments::attachmentKindFromPath(abs, mime);
  std::string finalPath = abs;
  bool copied = false;
  if (kind == "image") {
    if (static_cast<int64_t>(st.st_size) > attachments::kTurnImageLimitBytes)
      return Fail("attachment exceeds 50MB limit: " + attachments::baseNameOf(abs));
    if (haveWorkspace && !pathInsideWorkspace(abs, workspace)) {
      finalPath = KYN_TRY(attachments::copyAttachmentIntoWorkspace(abs, workspace, nowNanos));
      copied = true;
    }
  }

  std::string relative;
  if (haveWorkspace) {
    if (auto rel = relPath(cleanPath(trimSpace(workspace)), cleanPath(finalPath)); rel && !rel->starts_with(".."))
      relative = *rel;
  }
  conv::AttachmentRef ref{.Name = attachments::baseNameOf(finalPath),
                          .Path = finalPath,
                          .MIME = mime,
                          .Kind = kind,
                          .WorkspacePath = relative,
                          .OriginalPath = source,
                          .Copied = copied};
  adapter::Attachment runtime{.Name = ref.Name, .Path = finalPath, .MIME = mime, .Kind = kind};
  return std::make_pair(std::move(ref), std::move(runtime));
}

Result<PreparedAttachments> AttachmentService::PrepareForSession(const std::vector<std::string>& paths,
                                                                 const std::string& workspace) const {
  PreparedAttachments out;
  for (const auto& p : compactPaths(paths)) {
    auto one = KYN_TRY(prepareOneForSession(p, workspace, nowNanos(ctx_)));
    out.refs.push_back(std::move(one.first));
    out.runtime.push_back(std::move(one.second));
  }
  return out;
}

Result<FileDialogResult> AttachmentService::OpenAttachmentDialog() {
  Desktop* desktop = deps_.desktop();
  if (!desktop) return Fail("current window is not ready");
  DesktopOpenDialog opts;
  // The dialog speaks the interface's language.
  bool en = ctx_.language() == "en";
  opts.title = en ? "Select Attachments" : "选择附件";
  opts.message = en ? "Choose files to attach to the conversation" : "选择要附加到对话的文件";
  opts.multiple = true;
  auto chosen = desktop->OpenDialog(opts);
  if (!chosen) {
    if (isDialogCancelledError(&chosen.error())) return FileDialogResult{std::vector<std::string>{}, true};
    return Fail(chosen.error());
  }
  auto paths = compactPaths(*chosen);
  rememberChosenFiles(paths);
  bool none = paths.empty();
  return FileDialogResult{std::move(paths), none};
}

Result<conv::AttachmentRef> AttachmentService::ImportAttachment(const std::string& name, const std::string& mime,
                                                                const std::string& data) {
  std::string declared = mime;
  std::string payload = trimSpace(data);
  if (auto url = attachments::splitAttachmentDataURL(payload)) {
    if (attachments::normalizeImportedImageMIME(url->mediaType)) declared = url->mediaType;
    payload = std::move(url->payload);
  }
  std::erase_if(payload, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  if (static_cast<int64_t>(payload.size()) > kImportTextLimitChars) return Fail("image exceeds 20MB limit");
  auto bytes = Base64Decode(payload);
  if (!bytes) return Fail("image data is not valid base64");
  if (bytes->empty()) return Fail("image data is empty");
  if (static_cast<int64_t>(bytes->size()) > kImportImageLimitBytes) return Fail("image exceeds 20MB limit");

  auto type = attachments::resolveImportedImageMIME(*bytes, declared);
  if (!type) {
    std::string d = trimSpace(declared);
    if (toLowerASCII(d).starts_with("image/"))
      return Fail("unsupported image format (declared " + Quote(d) +
                  "): only png, jpeg, webp, gif, and bmp are supported");
    auto file = KYN_TRY(attachments::Store(attachmentCacheDir(), name, *bytes));
    return conv::AttachmentRef{.Name = file.Name, .Path = file.Path, .MIME = file.MIME, .Kind = file.Kind};
  }
  std::string fileName = attachments::safeAttachmentFilename(name, type->extension);
  std::string dir = joinPath(attachmentCacheDir(), std::to_string(nowNanos(ctx_)));
  KYN_TRY(MakeDirs(dir, 0700));
  std::string target = joinPath(dir, fileName);
  KYN_TRY(WriteFileAtomic(target, *bytes, 0600));
  return conv::AttachmentRef{.Name = fileName, .Path = target, .MIME = type->mime, .Kind = "image"};
}

Result<conv::AttachmentRef> AttachmentService::ImportImageBytes(const std::string& name, std::string_view png) {
  return ImportAttachment(name, "image/png", Base64Encode(png));
}

std::string AttachmentService::activeWorkspace() const {
  return ctx_.state().Read([](const StateReadLock& lk) { return lk->activeWorkspace; });
}

std::vector<std::string> AttachmentService::workspacePreviewRoots() const {
  std::vector<std::string> found = ctx_.state().Read([](const StateReadLock& lk) {
    std::vector<std::string> out;
    if (auto w = lk->activeWorkspace; !w.empty()) out.push_back(w);
    if (auto it = lk->sessions.find(lk->currentSessionID); it != lk->sessions.end() && it->second)
      if (auto w = it->second->WorkspacePath; !w.empty()) out.push_back(w);
    return out;
  });
  for (const auto& wt : deps_.worktrees())
    if (wt.Active && !trimSpace(wt.Path).empty()) found.push_back(wt.Path);
  if (found.empty()) found.push_back(deps_.defaultWorkspacePath());

  std::vector<std::string> roots;
  std::set<std::string> seen;
  for (const auto& f : found) {
    if (trimSpace(f).empty()) continue;
    auto abs = absPath(f);
    if (!abs) continue;
    if (seen.insert(toLowerASCII(*abs)).second) roots.push_back(*abs);
  }
  return roots;
}

std::vector<std::string> AttachmentService::attachmentImageRoots() const {
  auto roots = workspacePreviewRoots();
  roots.push_back(attachmentCacheDir());
  return roots;
}

Result<std::string> AttachmentService::resolveWorkspaceFilePath(const std::string& path) const {
  std::string p = trimSpace(path);
  if (p.empty()) return Fail(ctx_.t("error.attachment.path_required"));
  auto roots = workspacePreviewRoots();
  if (roots.empty()) return Fail(ctx_.t("error.attachment.preview_workspace_required"));
  std::string clean = cleanPath(p);
  if (isAbsPath(clean)) {
    auto abs = absPath(clean);
    if (abs && attachments::pathWithinAnyRoot(*abs, roots)) return *abs;
    if (auto resolved = realPathOf(clean); resolved && isChosenFile(*resolved)) return *resolved;
    return Fail(ctx_.t("error.attachment.preview_text_workspace_only"));
  }
  std::vector<std::string> candidates;
  for (const auto& root : roots) {
    auto abs = absPath(joinPath(root, clean));
    if (abs && attachments::pathWithinAnyRoot(*abs, roots)) candidates.push_back(*abs);
  }
  if (candidates.empty()) return Fail(ctx_.t("error.attachment.preview_text_workspace_only"));
  for (const auto& c : candidates)
    if (PathExists(c)) return c;
  return candidates.front();
}

namespace {

// The checks both routes share once the path is absolute and of the right type.
Result<std::string> resolveWithinRoots(const std::string& clean, const std::vector<std::string>& roots,
                                       const std::string& outside, const std::string& tooLarge) {
  std::string resolved = KYN_TRY(realPathOf(clean));
  if (!attachments::pathWithinAnyRoot(resolved, roots) && !isChosenFile(resolved)) return Fail(outside);
  auto st = KYN_TRY(statFollow(resolved));
  if (S_ISDIR(st.st_mode)) return Fail("path is a directory");
  // A FIFO or device would hold the route's thread, and quitting with it.
  if (!S_ISREG(st.st_mode)) return Fail("path is not a regular file");
  if (static_cast<int64_t>(st.st_size) > kImportImageLimitBytes) return Fail(tooLarge);
  return resolved;
}

}  // namespace

Result<std::string> AttachmentService::resolveAttachmentImagePath(const std::string& path) const {
  std::string p = trimSpace(path);
  if (p.empty()) return Fail("path is required");
  std::string clean = cleanPath(p);
  if (!clean.starts_with("/")) return Fail("path must be absolute");
  if (!attachments::isImageAttachmentPath(clean)) return Fail("path is not an image");
  return resolveWithinRoots(clean, attachmentImageRoots(), "path is outside attachment roots",
                            "image exceeds size limit");
}

Result<std::string> AttachmentService::resolvePreviewAssetPath(const std::string& path) const {
  std::string p = trimSpace(path);
  if (p.empty()) return Fail("path is required");
  std::string clean = cleanPath(p);
  if (!clean.starts_with("/")) {
    std::string active = activeWorkspace();
    if (active.empty()) return Fail("path must be absolute");
    clean = joinPath(active, clean);
  }
  if (!previewAssetMIME(clean)) return Fail("path is not a previewable artifact");
  return resolveWithinRoots(clean, workspacePreviewRoots(), "path is outside preview roots",
                            "artifact exceeds size limit");
}

Result<AttachmentPreview> AttachmentService::PreviewAttachment(const std::string& path) {
  std::string p = trimSpace(path);
  if (p.empty()) return Fail("attachment path is required");
  if (!p.starts_with("/")) {
    std::string active = activeWorkspace();
    if (active.empty()) return Fail("attachment path must be absolute");
    p = joinPath(active, p);
  }
  std::string resolved = KYN_TRY(resolveAttachmentImagePath(p));
  std::string head = KYN_TRY(readHead(resolved, 16));
  auto mime = attachments::detectAttachmentImageMIME(head);
  if (!mime) return Fail("only png, jpeg, webp, gif, and bmp images are supported for preview");
  return AttachmentPreview{.name = attachments::baseNameOf(resolved),
                           .path = resolved,
                           .mime = *mime,
                           .url = "/kyn/attachment-image?path=" + queryEscape(resolved)};
}

Result<AttachmentPreview> AttachmentService::PreviewArtifact(const std::string& path) {
  if (trimSpace(path).empty()) return Fail("artifact path is required");
  std::string resolved = KYN_TRY(resolvePreviewAssetPath(path));
  std::string mime = KYN_TRY(previewAssetMIME(resolved));
  if (mime == "application/pdf") {
    std::string head = KYN_TRY(readHead(resolved, 5));
    if (head != "%PDF-") return Fail("not a valid pdf file");
  }
  return AttachmentPreview{.name = attachments::baseNameOf(resolved),
                           .path = resolved,
                           .mime = mime,
                           .url = "/kyn/preview-asset?path=" + queryEscape(resolved)};
}

Result<WorkspaceFilePreview> AttachmentService::PreviewWorkspaceFile(const std::string& path, int line) {
  std::string file = KYN_TRY(resolveWorkspaceFilePath(path));
  auto st = KYN_TRY(statFollow(file));
  if (S_ISDIR(st.st_mode)) return Fail("cannot preview a directory");
  std::string content = KYN_TRY(readHead(file, kTextPreviewLimitBytes + 1));
  bool truncated = static_cast<int64_t>(content.size()) > kTextPreviewLimitBytes;
  if (truncated) {
    auto lf = content.rfind('\n', kTextPreviewLimitBytes - 1);
    content.resize(lf == std::string::npos ? kTextPreviewLimitBytes : lf + 1);
  }
  if (content.find('\0') != std::string::npos) return Fail("cannot preview a binary file");
  return WorkspaceFilePreview{.name = attachments::baseNameOf(file),
                              .path = file,
                              .language = attachments::languageFromPath(file),
                              .content = std::move(content),
                              .line = line < 0 ? 0 : line,
                              .truncated = truncated};
}

void AttachmentService::setClipboardImageReader(ClipboardImageReader reader) {
  MutexLock lk(clipboardMu_);
  clipboardImage_ = std::move(reader);
}

Result<Json> AttachmentService::ImportClipboardImage() {
  ClipboardImageReader reader;
  {
    MutexLock lk(clipboardMu_);
    reader = clipboardImage_;
  }
  if (!reader) return Json(nullptr);
  std::string png = KYN_TRY(reader());
  if (png.empty()) return Json(nullptr);
  return Json(KYN_TRY(ImportImageBytes("clipboard-image.png", png)));
}

void AttachmentService::setClipboardPathReader(ClipboardPathReader reader) {
  MutexLock lk(clipboardMu_);
  clipboard_ = std::move(reader);
}

Result<std::vector<std::string>> AttachmentService::ReadClipboardFilePaths() {
  ClipboardPathReader reader;
  {
    MutexLock lk(clipboardMu_);
    reader = clipboard_;
  }
  if (!reader) return std::vector<std::string>{};
  auto paths = compactPaths(KYN_TRY(reader()));
  for (const auto& p : paths) {
    auto st = KYN_TRY(statFollow(p));
    if (!S_ISREG(st.st_mode)) return Fail("file reference must be a regular file: " + p);
  }
  rememberChosenFiles(paths);
  return paths;
}

}  // namespace kyn::app
