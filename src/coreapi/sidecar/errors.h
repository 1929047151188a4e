#pragma once
// Error kinds of the kyn-core locator. Test an error for a kind with
// errors::Is(err, sidecar::ErrChecksumMismatch); that holds through any wrapping.
// An error of a kind reads "<kind text>" or "<kind text>: <detail>".

#include <string_view>

#include "base/error.h"

namespace kyn::sidecar {

extern const Error ErrManifestInvalid;
extern const Error ErrChecksumMismatch;
extern const Error ErrSignatureMissing;
extern const Error ErrMissingFeature;
extern const Error ErrTargetMismatch;
extern const Error ErrBinaryNotFound;
extern const Error ErrSignatureInvalid;
extern const Error ErrDevelopmentPlaceholder;

// The fixed text of a kind ("core sidecar checksum mismatch"); empty for other errors.
std::string_view KindText(const Error& kind);
// An error of `kind`, with the detail after ": " when it is not empty.
Error KindError(const Error& kind, std::string_view detail = {});

}  // namespace kyn::sidecar
