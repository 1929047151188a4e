#pragma once
// The kyn-core manifest: the record that pins the executable's digest, target and
// features, the Ed25519 signature over those facts, and the checks run against it
// before the executable may be started.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"
#include "coreapi/sidecar/errors.h"

namespace kyn::sidecar {

// Marks a build that nobody signed; it is never verified.
inline constexpr std::string_view kDevelopmentPlaceholder = "unsigned-development-placeholder";

// A raw Ed25519 public key (32 bytes when valid).
struct PublicKey {
  std::string Bytes;
};

struct Manifest {
  std::string SchemaVersion;
  std::string CoreVersion;
  std::string APIVersion;
  std::string Target;
  std::string Binary;
  std::string SHA256;
  std::string Signature;              // omitted when empty
  std::string SignatureAlgorithm;     // omitted when empty
  std::string MinCLIVersion;          // omitted when empty
  std::vector<std::string> Features;  // omitted when empty

  Status Validate() const;
  // Path of the executable; a relative `binary` is taken from the manifest's folder.
  Result<std::string> BinaryPath(std::string_view manifestPath) const;

  Status RequireTarget(const std::vector<std::string>& accepted) const;
  std::vector<std::string> MissingFeatures(const std::vector<std::string>& required) const;
  Status RequireFeatures(const std::vector<std::string>& required) const;
  Status VerifyBinary(const std::string& path) const;
  Status VerifyBinaryBytes(std::string_view bytes) const;
  // Only that a usable signature is present; nothing is verified.
  Status RequireSignature() const;
  // Presence, placeholder policy and verification. Without a key a real signature
  // cannot be trusted, so it fails rather than passing unverified.
  Status CheckSignature(const std::optional<PublicKey>& key, bool allowPlaceholder) const;
};

// A manifest file is read by LoadManifest, which matches names without regard to letter
// case and refuses a member of the wrong type, not by the list's lenient reader.
KYN_RECORD_FIELDS(Manifest, json::Field("schema_version", &Self::SchemaVersion),
                  json::Field("core_version", &Self::CoreVersion), json::Field("api_version", &Self::APIVersion),
                  json::Field("target", &Self::Target), json::Field("binary", &Self::Binary),
                  json::Field("sha256", &Self::SHA256),
                  json::Field("signature", &Self::Signature, json::Emit::OmitEmpty),
                  json::Field("signature_algorithm", &Self::SignatureAlgorithm, json::Emit::OmitEmpty),
                  json::Field("min_cli_version", &Self::MinCLIVersion, json::Emit::OmitEmpty),
                  json::Field("features", &Self::Features, json::Emit::OmitEmpty));

Result<Manifest> LoadManifest(std::string_view path);
Result<Manifest> LoadManifestBytes(std::string_view bytes);

// The text the signature covers.
std::string BuildSignedPayload(const Manifest& m);
Status VerifySignature(const PublicKey& key, const Manifest& m);
Result<PublicKey> LoadPublicKeyFromFile(const std::string& path);
Result<PublicKey> LoadPublicKeyFromPEM(std::string_view pem);
// The key set at build time (KYN_CORE_PUBLIC_KEY_PEM); none when it is unset or unusable.
std::optional<PublicKey> DefaultPublicKey();
// SHA-256 of a file, streamed, as 64 lower-case hex digits.
Result<std::string> FileSHA256(const std::string& path);

namespace detail {
// 64 lower-case hex digits from a manifest digest text ("sha256:" prefix allowed).
Result<std::string> parseSHA256(std::string_view value);
std::vector<std::string> trimmedNonEmpty(const std::vector<std::string>& values);
bool isPlaceholder(std::string_view signature);
// DefaultPublicKey over a given text.
std::optional<PublicKey> parseDefaultKey(std::string_view pem);
}  // namespace detail

}  // namespace kyn::sidecar
