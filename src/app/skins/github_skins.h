#pragma once
// Reading a code-hosting repository's skins: skins/<id>/<version>/<files>.

#include <map>
#include <string>
#include <vector>

namespace kyn::app {

struct GitHubTreeEntry {
  std::string path;
  std::string type;
};

// id -> version -> file paths relative to the version folder.
using GitHubSkinIndex = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

bool validGitHubRepo(const std::string& trimmedRepo);
GitHubSkinIndex skinsFromGitHubTree(const std::vector<GitHubTreeEntry>& entries);
// The greatest by number; "" when there is none.
std::string gitHubLatestVersion(const std::map<std::string, std::vector<std::string>>& versions);
// "<raw base>/<repo>/HEAD/<path>", each path segment escaped.
std::string gitHubRawURL(const std::string& rawBase, const std::string& repo, const std::string& path);

}  // namespace kyn::app
