#include <libsecret/secret.h>

#include "base/env.h"
#include "credentials/vault.h"

namespace kyn::credentials {

namespace {

const SecretSchema* machineIDSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.velmora.kyn.CredentialsKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"directory", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Keyed by the folder, so two configuration roots keep two ids. Any failure (no
// service on the bus, a locked keyring the user will not open) falls back to the file.
class SecretService final : public MachineIDKeeper {
 public:
  std::optional<std::string> Load(const std::string& dir) override {
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(machineIDSchema(), nullptr, &err, "directory", dir.c_str(), nullptr);
    if (err) g_error_free(err);
    if (!found) return std::nullopt;
    std::string out(found);
    secret_password_free(found);
    return out;
  }
  bool Save(const std::string& dir, const std::string& hexID) override {
    GError* err = nullptr;
    std::string label = "KYN credentials key (" + dir + ")";
    gboolean ok = secret_password_store_sync(machineIDSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hexID.c_str(),
                                             nullptr, &err, "directory", dir.c_str(), nullptr);
    if (err) g_error_free(err);
    return ok;
  }
};

}  // namespace

std::shared_ptr<MachineIDKeeper> SecretServiceKeeper() {
  // Without a session bus there is nobody to ask, and asking would only wait.
  if (env::GetOr("DBUS_SESSION_BUS_ADDRESS").empty()) {
    return nullptr;
  }
  static auto keeper = std::make_shared<SecretService>();
  return keeper;
}

}  // namespace kyn::credentials
