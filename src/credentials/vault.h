#pragma once
// Small secrets of the user, encrypted at rest in a per-user folder that every
// operation locks, so processes of one user never interleave their updates.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace kyn::credentials {

// Reads the store earlier versions kept values in: a value, nullopt for "not found", or an error.
using LegacyReader =
    std::function<Result<std::optional<std::string>>(const std::string& service, const std::string& account)>;

// Keeps the 32-hex machine id outside the folder when the desktop offers a keyring.
// Both operations answer "not available" (nullopt / false) rather than fail: the
// folder's own 0600 file is the fallback.
class MachineIDKeeper {
 public:
  virtual ~MachineIDKeeper() = default;
  virtual std::optional<std::string> Load(const std::string& dir) = 0;
  virtual bool Save(const std::string& dir, const std::string& hexID) = 0;
};

// The desktop's Secret Service over the session bus; nullptr-safe to use when none answers.
std::shared_ptr<MachineIDKeeper> SecretServiceKeeper();

class Vault {
 public:
  explicit Vault(std::string dir, LegacyReader legacy = {}, std::shared_ptr<MachineIDKeeper> keeper = nullptr);

  // Empty when absent.
  Result<std::string> Get(const std::string& service, const std::string& account);
  Status Set(const std::string& service, const std::string& account, const std::string& value);
  Status Delete(const std::string& service, const std::string& account);

  const std::string& dir() const { return dir_; }

 private:
  struct Impl;
  std::string dir_;
  LegacyReader legacy_;
  std::shared_ptr<MachineIDKeeper> keeper_;
};

// $XDG_CONFIG_HOME (or ~/.config) + "/kyn/credentials".
Result<std::string> DefaultDir();
// A vault on DefaultDir with the legacy reader and the Secret Service keeper.
Result<std::string> Get(const std::string& service, const std::string& account);
Status Set(const std::string& service, const std::string& account, const std::string& value);
Status Delete(const std::string& service, const std::string& account);

// There is no earlier keychain on Linux: always "not found".
Result<std::optional<std::string>> legacyGet(const std::string& service, const std::string& account);
// Undoes the encodings an older keychain library wrapped values in.
Result<std::string> decodeLegacySecret(const std::string& text);

}  // namespace kyn::credentials
