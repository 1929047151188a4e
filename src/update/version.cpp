/*
 * Orders release versions and derives the asset name for a system from a tag. isNewerVersion
 * splits each version at the first dash, compares three numbers, and looks at the pre-release part
 * only when they tie; desktopAssetName uses the same comparison to choose the name's prefix. No
 * state is kept, and a numeric field that does not parse counts as 0 instead of raising an error.
 */
#include "update/version.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/text.h"

namespace kyn::update {

namespace {

struct SplitVersion {
  std::string nums, pre;
};

// Only the first dash splits: "1.0.0-rc-1" gives "1.0.0" and "rc-1". A trailing dash leaves an
// empty pre-release, which reads as a release.
SplitVersion splitVer(std::string_view v) {
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return {std::string(v), ""};
  return {std::string(v.substr(0, dash)), std::string(v.substr(dash + 1))};
}

std::optional<uint64_t> parseUnsigned(std::string_view s, bool saturate) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // copyNums saturates, so an oversized field still ranks as huge. newerPre gets nothing back and
  // compares such identifiers as text.
  if (ec == std::errc::result_out_of_range) {
    if (saturate) return std::numeric_limits<uint64_t>::max();
    return std::nullopt;
  }
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A fourth and later field stays glued to the third and so does not parse.
std::array<uint64_t, 3> copyNums(std::string_view nums) {
  std::array<uint64_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    std::string_view field = nums;
    if (i < 2) {
      auto dot = nums.find('.');
      field = nums.substr(0, dot);
      nums = dot == std::string_view::npos ? std::string_view() : nums.substr(dot + 1);
    } else {
      nums = {};
    }
    out[i] = parseUnsigned(field, true).value_or(0);
    if (nums.empty() && i < 2) break;
  }
  return out;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// True when a is newer than b. "beta.10" beats "beta.2" because 10 > 2, although as text "10"
// sorts first.
bool newerPre(std::string_view a, std::string_view b) {
  auto as = splitDots(a), bs = splitDots(b);
  size_t n = std::min(as.size(), bs.size());
  for (size_t i = 0; i < n; ++i) {
    auto an = parseUnsigned(as[i], false), bn = parseUnsigned(bs[i], false);
    if (an && bn) {
      if (*an != *bn) return *an > *bn;
    } else if (as[i] != bs[i]) {
      return as[i] > bs[i];
    }
  }
  return as.size() > bs.size();
}

}  // namespace

std::string trimTagPrefix(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.starts_with('v')) t.remove_prefix(1);
  return std::string(t);
}

bool isNewerVersion(std::string_view currentIn, std::string_view latestIn) {
  std::string current = trimTagPrefix(currentIn), latest = trimTagPrefix(latestIn);
  if (current.empty() || latest.empty()) return false;
  auto c = splitVer(current), l = splitVer(latest);
  auto cn = copyNums(c.nums), ln = copyNums(l.nums);
  for (size_t i = 0; i < 3; ++i)
    if (cn[i] != ln[i]) return ln[i] > cn[i];
  if (c.pre == l.pre) return false;
  // The numbers tie from here on, so nothing is newer than a current version that is already a
  // release.
  if (c.pre.empty()) return false;
  if (l.pre.empty()) return true;
  return newerPre(l.pre, c.pre);
}

std::optional<std::string> desktopAssetName(std::string_view tag, std::string_view os, std::string_view arch) {
  std::string version = trimTagPrefix(tag);
  // Without this cut, 1.0.19-rc.1 would rank below 1.0.19 and get the older prefix.
  std::string base = version.substr(0, version.find('-'));
  // Releases before 1.0.19 still carried the old product name.
  std::string prefix = isNewerVersion(base, "1.0.19") ? "kyn-app" : "kyn-agent";
  std::string pair = std::string(os) + "/" + std::string(arch);
  if (pair == "darwin/amd64") return prefix + "_" + version + "_darwin-amd64.dmg";
  if (pair == "darwin/arm64") return prefix + "_" + version + "_darwin-arm64.dmg";
  if (pair == "linux/amd64") return prefix + "_" + version + "_linux-amd64.tar.gz";
  if (pair == "linux/arm64") return prefix + "_" + version + "_linux-arm64.tar.gz";
  // Uses the tag as given, so the "v" stays in the name.
  if (pair == "windows/amd64") return prefix + "-setup-" + std::string(tag) + ".exe";
  return std::nullopt;
}

bool isSafeAssetName(std::string_view name, std::string_view requiredSuffix) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // The strict comparison refuses a name that is nothing but the suffix.
  return name.size() > requiredSuffix.size() && name.ends_with(requiredSuffix);
}

}  // namespace kyn::update
