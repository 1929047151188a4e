#include "coreapi/sidecar/errors.h"

#include <string>

namespace kyn::sidecar {

// A kind is a link without text of its own: the text sits in the link wrapped
// around it, so the message reads "kind: detail" while errors::Is still finds the
// kind. The code lets callers that only see a copy of the chain match it as well.
const Error ErrManifestInvalid{"", "sidecar.manifest_invalid"};
const Error ErrChecksumMismatch{"", "sidecar.checksum_mismatch"};
const Error ErrSignatureMissing{"", "sidecar.signature_missing"};
const Error ErrMissingFeature{"", "sidecar.missing_feature"};
const Error ErrTargetMismatch{"", "sidecar.target_mismatch"};
const Error ErrBinaryNotFound{"", "sidecar.binary_not_found"};
const Error ErrSignatureInvalid{"", "sidecar.signature_invalid"};
const Error ErrDevelopmentPlaceholder{"", "sidecar.development_placeholder"};

std::string_view KindText(const Error& kind) {
  struct Entry {
    const Error* kind;
    std::string_view text;
  };
  static const Entry table[] = {
      {&ErrManifestInvalid, "core sidecar manifest invalid"},
      {&ErrChecksumMismatch, "core sidecar checksum mismatch"},
      {&ErrSignatureMissing, "core sidecar signature missing"},
      {&ErrMissingFeature, "core sidecar manifest missing required feature"},
      {&ErrTargetMismatch, "core sidecar manifest target mismatch"},
      {&ErrBinaryNotFound, "core sidecar binary not found"},
      {&ErrSignatureInvalid, "core sidecar signature invalid"},
      {&ErrDevelopmentPlaceholder,
       "core sidecar signature is development placeholder, not a verified release signature"},
  };
  for (const auto& e : table)
    if (e.kind->Identity() == kind.Identity()) return e.text;
  return {};
}

Error KindError(const Error& kind, std::string_view detail) {
  std::string text(KindText(kind));
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return kind.Wrap(text);
}

}  // namespace kyn::sidecar
