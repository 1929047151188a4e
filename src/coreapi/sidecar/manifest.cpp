/*
 * Turns manifest text into a Manifest and runs the checks that decide whether the executable it
 * describes is acceptable. Loading parses the JSON, decodes it by the field list and validates the
 * result, so a loaded manifest has its required members and a supported schema. Loading does not
 * look at the target wanted, the features, the file's digest or the signature; those are separate
 * methods that the caller has to run. Refusals carry an error kind, so callers can tell them apart
 * without reading the message.
 */
#include "coreapi/sidecar/manifest.h"

#include <optional>
#include <set>
#include <tuple>

#include "base/files.h"
#include "coreapi/sidecar/util.h"

namespace kyn::sidecar {

using namespace detail;

namespace {

// Compared as exact text, so " 1.0" and "1.1" are both refused.
constexpr std::string_view kSchemaVersion = "1.0";

// Calls `fn` with the entry of the manifest's field list that `key` names, an exact match
// winning over one without regard to letter case; false when none does.
template <class Fn>
bool withField(std::string_view key, Fn&& fn) {
  // One pass over the field list with the given comparison; `found` lets `fn` run for the first
  // match only.
  auto find = [&](auto same) {
    bool found = false;
    auto visit = [&](const auto& f) {
      if (found || !same(key, f.key)) return;
      found = true;
      fn(f);
    };
    // The fields differ in member type, so they sit in a tuple and are visited by a fold. The fold
    // can't stop early, which is why `visit` tests `found`.
    std::apply([&](const auto&... f) { (visit(f), ...); }, json::FieldsOf<Manifest>().fields);
    return found;
  };
  // "SHA256" matches nothing in the exact pass and reaches "sha256" in the second.
  return find([](std::string_view a, std::string_view b) { return a == b; }) ||
         find([](std::string_view a, std::string_view b) { return EqualFoldASCII(a, b); });
}

std::string typeError(std::string_view got, std::string_view key, std::string_view want) {
  return "cannot unmarshal " + std::string(got) + " into manifest member " + Quote(key) + " of type " +
         std::string(want);
}

// The member's error, if any.
std::optional<std::string> readMember(const Json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return typeError(v.type_name(), key, "text");
  out = v.get<std::string>();
  return std::nullopt;
}

// Fills a local list first, so `out` is untouched when an entry has the wrong type. A null entry
// becomes an empty text, which trimmedNonEmpty drops when features are compared.
std::optional<std::string> readMember(const Json& v, std::string_view key, std::vector<std::string>& out) {
  if (!v.is_array()) return typeError(v.type_name(), key, "list of text");
  std::vector<std::string> features;
  for (const auto& e : v) {
    if (e.is_null()) {
      features.emplace_back();
    } else if (e.is_string()) {
      features.push_back(e.get<std::string>());
    } else {
      return typeError(e.type_name(), key, "text");
    }
  }
  out = std::move(features);
  return std::nullopt;
}

// A top-level null gives an empty manifest, which Validate then refuses for its missing
// schema_version. Unknown members are ignored, since withField finds no field for them. If two
// spellings name the same field, the one visited later wins.
Result<Manifest> decode(const Json& j) {
  Manifest m;
  if (j.is_null()) return m;
  if (!j.is_object()) return Fail("cannot unmarshal " + std::string(j.type_name()) + " into manifest object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_null()) continue;  // null leaves the member as it is
    std::optional<std::string> bad;
    // The type of the member pointer picks the readMember overload, text or list.
    withField(it.key(), [&](const auto& f) { bad = readMember(*it, it.key(), m.*f.member); });
    if (bad) return Fail(*bad);
  }
  return m;
}

}  // namespace

namespace detail {

// Lower-casing comes before the prefix test, so "SHA256:" is accepted too. The length is taken
// after the prefix is removed: 71 characters with it and 64 without both pass. The result is bare
// lower-case hex, ready to compare.
Result<std::string> parseSHA256(std::string_view value) {
  std::string v = TrimSpace(ToLowerASCII(value));
  constexpr std::string_view prefix = "sha256:";
  if (v.starts_with(prefix)) v.erase(0, prefix.size());
  if (v.size() != 64) return Fail("sha256 must be 64 hex chars");
  auto decoded = HexDecode(v);
  if (!decoded) return Fail("sha256 must be hex: " + decoded.error().Message());
  return v;
}

std::vector<std::string> trimmedNonEmpty(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string t = TrimSpace(v);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

bool isPlaceholder(std::string_view signature) {
  return TrimSpace(signature) == kDevelopmentPlaceholder;
}

}  // namespace detail

// A blank path counts as an invalid manifest, while a failed read passes on ReadFile's own error.
Result<Manifest> LoadManifest(std::string_view path) {
  std::string p = TrimSpace(path);
  if (p.empty()) return Fail(KindError(ErrManifestInvalid, "manifest path is required"));
  std::string bytes = KYN_TRY(ReadFile(p, kSidecarTextLimit));
  return LoadManifestBytes(bytes);
}

// Json::parse throws on malformed text; catching it here gives syntax, type and content faults the
// same error kind.
Result<Manifest> LoadManifestBytes(std::string_view bytes) {
  Json j;
  try {
    j = Json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return Fail(KindError(ErrManifestInvalid, e.what()));
  }
  auto m = decode(j);
  if (!m) return Fail(KindError(ErrManifestInvalid, m.error().Message()));
  KYN_TRY(m->Validate());
  return m;
}

// Reports the first fault in this order. The digest is checked for form alone; no file is read.
Status Manifest::Validate() const {
  auto invalid = [](std::string_view detail) { return Fail(KindError(ErrManifestInvalid, detail)); };
  if (IsBlank(SchemaVersion)) return invalid("schema_version is required");
  if (SchemaVersion != kSchemaVersion) return invalid("unsupported schema_version " + Quote(SchemaVersion));
  if (IsBlank(CoreVersion)) return invalid("core_version is required");
  if (IsBlank(APIVersion)) return invalid("api_version is required");
  if (IsBlank(Target)) return invalid("target is required");
  if (IsBlank(Binary)) return invalid("binary is required");
  if (IsBlank(SHA256)) return invalid("sha256 is required");
  if (auto d = parseSHA256(SHA256); !d) return invalid(d.error().Message());
  return Ok();
}

// For /a/core/manifest.json, "kyn-core" gives /a/core/kyn-core; an absolute binary ignores
// manifestPath.
Result<std::string> Manifest::BinaryPath(std::string_view manifestPath) const {
  std::string bin = TrimSpace(Binary);
  if (bin.empty()) return Fail(KindError(ErrManifestInvalid, "binary is required"));
  if (IsAbsPath(bin)) return CleanPath(bin);
  return JoinPath(DirName(TrimSpace(manifestPath)), bin);
}

// An empty list accepts any target, but a list of blanks accepts none, because a blank target
// never matches.
Status Manifest::RequireTarget(const std::vector<std::string>& accepted) const {
  if (accepted.empty()) return Ok();
  std::string target = TrimSpace(Target);
  if (!target.empty()) {
    for (const auto& a : accepted)
      if (TrimSpace(a) == target) return Ok();
  }
  return Fail(
      KindError(ErrTargetMismatch, "got " + Quote(target) + " want one of " + Join(trimmedNonEmpty(accepted), ", ")));
}

// Names are trimmed but letter case counts. The result keeps the order and repeats of `required`,
// so asking for stdio, x, x from a core offering stdio gives x, x.
std::vector<std::string> Manifest::MissingFeatures(const std::vector<std::string>& required) const {
  std::vector<std::string> missing;
  if (required.empty()) return missing;
  auto offered = trimmedNonEmpty(Features);
  std::set<std::string> have(offered.begin(), offered.end());
  for (const auto& r : required) {
    std::string name = TrimSpace(r);
    if (name.empty()) continue;
    if (!have.contains(name)) missing.push_back(std::move(name));
  }
  return missing;
}

Status Manifest::RequireFeatures(const std::vector<std::string>& required) const {
  auto missing = MissingFeatures(required);
  if (missing.empty()) return Ok();
  return Fail(KindError(ErrMissingFeature, Join(missing, ", ")));
}

// The digest is parsed again because a Manifest can be filled in by hand without Validate. A file
// that can't be read returns that error, not a mismatch.
Status Manifest::VerifyBinary(const std::string& path) const {
  auto want = parseSHA256(SHA256);
  if (!want) return Fail(KindError(ErrManifestInvalid, want.error().Message()));
  std::string got = KYN_TRY(FileSHA256(path));
  if (!EqualFoldASCII(got, *want))
    return Fail(KindError(ErrChecksumMismatch, "got sha256:" + ToLowerASCII(got) + " want sha256:" + *want));
  return Ok();
}

Status Manifest::RequireSignature() const {
  if (IsBlank(Signature)) return Fail(KindError(ErrSignatureMissing));
  if (isPlaceholder(Signature)) return Fail(KindError(ErrDevelopmentPlaceholder));
  return Ok();
}

// The placeholder is settled before the key is looked at, so an allowed placeholder passes even
// with no key.
Status Manifest::CheckSignature(const std::optional<PublicKey>& key, bool allowPlaceholder) const {
  if (IsBlank(Signature)) return Fail(KindError(ErrSignatureMissing));
  if (isPlaceholder(Signature)) {
    if (allowPlaceholder) return Ok();
    return Fail(KindError(ErrDevelopmentPlaceholder));
  }
  if (!key) return Fail(KindError(ErrSignatureInvalid, "no verification key configured"));
  return VerifySignature(*key, *this);
}

}  // namespace kyn::sidecar
