// The composer's and preview panel's bound methods.

#include "app/attachments/attachment_service.h"
#include "app/bindings_support.h"

namespace kyn::app {

// Each bound name is a string of its own, so renaming a method here leaves the name callers use
// unchanged until the string is edited too. svc is a raw pointer, and nothing in this function
// keeps the service alive.
void bindAttachments(binding::Registry& reg, AttachmentService* svc) {
  using A = AttachmentService;
  reg.bind("OpenAttachmentDialog", &A::OpenAttachmentDialog, svc);
  reg.bind("ImportAttachment", &A::ImportAttachment, svc);
  reg.bind("PreviewAttachment", &A::PreviewAttachment, svc);
  reg.bind("PreviewArtifact", &A::PreviewArtifact, svc);
  reg.bind("PreviewWorkspaceFile", &A::PreviewWorkspaceFile, svc);
  reg.bind("ReadClipboardFilePaths", &A::ReadClipboardFilePaths, svc);
  reg.bind("ImportClipboardImage", &A::ImportClipboardImage, svc);
}

}  // namespace kyn::app
