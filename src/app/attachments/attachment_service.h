#pragma once
// AttachmentService: files entering a conversation. The picker, pasted image data,
// previews of images, artifacts and workspace text files, copied file paths from
// the clipboard, and a message's attachments prepared for a turn. Previews read
// only inside the preview roots (links resolved first).

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapter/records_state.h"
#include "app/conversation/conversation_records.h"
#include "app/system/system_export.h"
#include "attachments/vocabulary.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/record_fields.h"

namespace kyn::app {

class AppContext;
class Desktop;

// Decoded image data and the files both asset routes serve.
inline constexpr int64_t kImportImageLimitBytes = 20971520;
// The base64 text of an import, before it is decoded.
inline constexpr int64_t kImportTextLimitChars = 29360128;
// Text previews keep this much; one byte more is read to tell a cut.
inline constexpr int64_t kTextPreviewLimitBytes = 524288;

struct PreparedAttachments {
  std::vector<conv::AttachmentRef> refs;
  std::vector<adapter::Attachment> runtime;  // one per reference, same order
};

struct AttachmentPreview {
  std::string name;
  std::string path;
  std::string mime;
  std::string url;
  bool operator==(const AttachmentPreview&) const = default;
};

struct WorkspaceFilePreview {
  std::string name;
  std::string path;
  std::string language;
  std::string content;
  int line = 0;  // left out when 0
  bool truncated = false;
};

KYN_RECORD_FIELDS(AttachmentPreview, KYN_FIELD(name), KYN_FIELD(path), KYN_FIELD(mime), KYN_FIELD(url));
KYN_RECORD_FIELDS(WorkspaceFilePreview, KYN_FIELD(name), KYN_FIELD(path), KYN_FIELD(language), KYN_FIELD(content),
                  KYN_FIELD(line, json::Emit::OmitEmpty), KYN_FIELD(truncated));

// What the attachments take from their peers: the window for the dialog, the
// workspaces whose files the page may preview.
struct AttachmentServiceDeps {
  std::function<Desktop*()> desktop;  // null: no window yet
  std::function<std::vector<adapter::Worktree>()> worktrees;
  std::function<std::string()> defaultWorkspacePath;
};

class AttachmentService {
 public:
  AttachmentService(AppContext& ctx, AttachmentServiceDeps deps) : ctx_(ctx), deps_(std::move(deps)) {}

  Result<FileDialogResult> OpenAttachmentDialog();
  // Pasted or dropped data: base64 or a data URL. Images go to their own folder
  // under a safe name; anything not declared as an image is stored as a file.
  Result<conv::AttachmentRef> ImportAttachment(const std::string& name, const std::string& mime,
                                               const std::string& data);
  // Also the way in for screenshots: PNG bytes stored like a pasted image.
  Result<conv::AttachmentRef> ImportImageBytes(const std::string& name, std::string_view png);
  Result<AttachmentPreview> PreviewAttachment(const std::string& path);
  Result<AttachmentPreview> PreviewArtifact(const std::string& path);
  Result<WorkspaceFilePreview> PreviewWorkspaceFile(const std::string& path, int line);
  // Files copied in a file manager: existing regular files only.
  Result<std::vector<std::string>> ReadClipboardFilePaths();
  // An image on the clipboard, stored as a pasted image is (its record); null when there is none.
  Result<Json> ImportClipboardImage();

  // Cleans the list, then prepares each path in order; the first failure ends it.
  // Takes no lock: image copies happen before the caller records the message.
  Result<PreparedAttachments> PrepareForSession(const std::vector<std::string>& paths,
                                                const std::string& workspace) const;

  // Active workspace, current session's workspace, active worktrees; else the
  // default workspace. Absolute, clean, without case-insensitive repeats.
  // Reads the state under its read lock; never call while holding the lock.
  std::vector<std::string> workspacePreviewRoots() const;
  // The preview roots and the imported-attachments folder.
  std::vector<std::string> attachmentImageRoots() const;
  Result<std::string> resolveWorkspaceFilePath(const std::string& path) const;
  Result<std::string> resolveAttachmentImagePath(const std::string& path) const;
  Result<std::string> resolvePreviewAssetPath(const std::string& path) const;

  using ClipboardPathReader = std::function<Result<std::vector<std::string>>()>;
  // The desktop's reader of copied file paths; until one is set the clipboard has none.
  void setClipboardPathReader(ClipboardPathReader reader);
  // PNG bytes of the clipboard's image, empty for none; until one is set there is none.
  using ClipboardImageReader = std::function<Result<std::string>()>;
  void setClipboardImageReader(ClipboardImageReader reader);

 private:
  std::string activeWorkspace() const;

  AppContext& ctx_;
  AttachmentServiceDeps deps_;
  mutable Mutex clipboardMu_;
  ClipboardPathReader clipboard_ KYN_GUARDED_BY(clipboardMu_);
  ClipboardImageReader clipboardImage_ KYN_GUARDED_BY(clipboardMu_);
};

// One path: relative paths are taken against the workspace; an image outside the
// workspace is copied into "<workspace>/.kyn/attachments".
Result<std::pair<conv::AttachmentRef, adapter::Attachment>> prepareOneForSession(const std::string& path,
                                                                                 const std::string& workspace);
using attachments::pathInsideWorkspace;

// Where pasted data is stored.
std::string attachmentCacheDir();
// The type an artifact is served with; only html, htm, pdf and svg.
Result<std::string> previewAssetMIME(const std::string& path);
// Query-component escape: space as '+', all but [A-Za-z0-9-_.~] percent-escaped.
std::string queryEscape(std::string_view s);

}  // namespace kyn::app
