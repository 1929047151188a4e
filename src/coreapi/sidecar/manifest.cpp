#include "coreapi/sidecar/manifest.h"

#include <set>

#include "base/files.h"
#include "coreapi/sidecar/util.h"

namespace kyn::sidecar {

using namespace detail;

namespace {

constexpr std::string_view kSchemaVersion = "1.0";

// Field table in record order; JSON names match without regard to letter case,
// an exact match winning over a folded one.
struct TextField {
  const char* key;
  std::string Manifest::*member;
};
constexpr TextField kTextFields[] = {
    {"schema_version", &Manifest::SchemaVersion},
    {"core_version", &Manifest::CoreVersion},
    {"api_version", &Manifest::APIVersion},
    {"target", &Manifest::Target},
    {"binary", &Manifest::Binary},
    {"sha256", &Manifest::SHA256},
    {"signature", &Manifest::Signature},
    {"signature_algorithm", &Manifest::SignatureAlgorithm},
    {"min_cli_version", &Manifest::MinCLIVersion},
};
constexpr const char* kFeaturesKey = "features";

std::string typeError(std::string_view got, std::string_view key, std::string_view want) {
  return "cannot unmarshal " + std::string(got) + " into manifest member " + Quote(key) + " of type " +
         std::string(want);
}

// Returns the index into kTextFields, kFeaturesIndex for features, or -1.
constexpr int kFeaturesIndex = static_cast<int>(std::size(kTextFields));
int fieldIndex(std::string_view key) {
  for (int i = 0; i < kFeaturesIndex; ++i)
    if (key == kTextFields[i].key) return i;
  if (key == kFeaturesKey) return kFeaturesIndex;
  for (int i = 0; i < kFeaturesIndex; ++i)
    if (EqualFoldASCII(key, kTextFields[i].key)) return i;
  if (EqualFoldASCII(key, kFeaturesKey)) return kFeaturesIndex;
  return -1;
}

Result<Manifest> decode(const Json& j) {
  Manifest m;
  if (j.is_null()) return m;
  if (!j.is_object()) return Fail("cannot unmarshal " + std::string(j.type_name()) + " into manifest object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    int idx = fieldIndex(it.key());
    if (idx < 0 || it->is_null()) continue;  // null leaves the field as it is
    if (idx == kFeaturesIndex) {
      if (!it->is_array()) return Fail(typeError(it->type_name(), it.key(), "list of text"));
      std::vector<std::string> features;
      for (const auto& e : *it) {
        if (e.is_null()) {
          features.emplace_back();
        } else if (e.is_string()) {
          features.push_back(e.get<std::string>());
        } else {
          return Fail(typeError(e.type_name(), it.key(), "text"));
        }
      }
      m.Features = std::move(features);
      continue;
    }
    if (!it->is_string()) return Fail(typeError(it->type_name(), it.key(), "text"));
    m.*kTextFields[idx].member = it->get<std::string>();
  }
  return m;
}

}  // namespace

namespace detail {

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

void to_json(Json& j, const Manifest& m) {
  j = Json::object();
  j["schema_version"] = m.SchemaVersion;
  j["core_version"] = m.CoreVersion;
  j["api_version"] = m.APIVersion;
  j["target"] = m.Target;
  j["binary"] = m.Binary;
  j["sha256"] = m.SHA256;
  json::PutOmitEmpty(j, "signature", m.Signature);
  json::PutOmitEmpty(j, "signature_algorithm", m.SignatureAlgorithm);
  json::PutOmitEmpty(j, "min_cli_version", m.MinCLIVersion);
  json::PutOmitEmpty(j, "features", m.Features);
}

Result<Manifest> LoadManifest(std::string_view path) {
  std::string p = TrimSpace(path);
  if (p.empty()) return Fail(KindError(ErrManifestInvalid, "manifest path is required"));
  std::string bytes = KYN_TRY(ReadFile(p, kSidecarTextLimit));
  return LoadManifestBytes(bytes);
}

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

Result<std::string> Manifest::BinaryPath(std::string_view manifestPath) const {
  std::string bin = TrimSpace(Binary);
  if (bin.empty()) return Fail(KindError(ErrManifestInvalid, "binary is required"));
  if (IsAbsPath(bin)) return CleanPath(bin);
  return JoinPath(DirName(TrimSpace(manifestPath)), bin);
}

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
