#pragma once
// Environment access.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyn::env {

std::optional<std::string> Get(const std::string& name);
// Empty when unset.
std::string GetOr(const std::string& name, std::string_view fallback = {});
// The environment children inherit, as "KEY=VALUE" entries: the process's own, except that
// variables set with SetForThisProcess keep the values the process started with.
std::vector<std::string> Environ();
// Sets a variable read by this process's own libraries (gettext reads LANGUAGE on every
// call) without passing it on to children. The first call for a name should come before
// other threads read the environment: later calls only replace the value.
void SetForThisProcess(const std::string& name, const std::string& value);
// Sets or replaces KEY in a "KEY=VALUE" list.
void Set(std::vector<std::string>& envList, std::string_view key, std::string_view value);
std::optional<std::string> Lookup(const std::vector<std::string>& envList, std::string_view key);
// Home folder: $HOME, else the password database.
std::string HomeDir();
// The user's data folder: $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::string DataHomeDir();

}  // namespace kyn::env
