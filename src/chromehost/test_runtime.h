#pragma once
// Lays out a browser-control runtime in a fresh temporary folder for tests: the
// required files, a manifest listing each with its digest, and optionally the
// stand-in driver as "node".

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "chromehost/runtime.h"
#include "coreapi/sidecar/manifest.h"

namespace kyn::chromehost::testing {

inline constexpr const char* kTestTarget = "linux-test";

class Runtime {
 public:
  explicit Runtime(const std::string& nodeProgram = {}) {
    dir = root_ + "/runtime";
    std::filesystem::create_directories(dir);
    for (const char* f : {"kyn-browser-launcher", "driver.mjs", "mcp.mjs", "actions.mjs", "LICENSE.node",
                          "node_modules/@playwright/mcp/package.json", "extension.zip"}) {
      add(f, std::string("contents of ") + f);
    }
    if (nodeProgram.empty()) {
      add("node", "#!/bin/sh\n");
    } else {
      std::filesystem::copy_file(nodeProgram, dir + "/node");
      list("node");
    }
    ::chmod((dir + "/node").c_str(), 0755);
    writeManifest();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Writes a file and lists it in the manifest (call writeManifest after).
  void add(const std::string& rel, const std::string& contents) {
    write(rel, contents);
    list(rel);
  }
  // Writes a file without listing it.
  void write(const std::string& rel, const std::string& contents) {
    auto p = std::filesystem::path(dir) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
  }
  void list(const std::string& rel) { files[rel] = *sidecar::FileSHA256(dir + "/" + rel); }
  void writeManifest() {
    Json f = Json::object();
    for (const auto& [k, v] : files) f[k] = v;
    manifest = {
        {"schema", 1}, {"target", kTestTarget},  {"mcp", kRuntimeMCPVersion}, {"extension_id", kExpectedExtensionID},
        {"files", f},  {"distribution", "test"}, {"store_url", ""},           {"node", "22"}};
    writeRaw(manifest.dump());
  }
  void writeRaw(const std::string& text) { std::ofstream(dir + "/manifest.json") << text; }
  // Somewhere outside the runtime for links to point at.
  std::string outside() const { return root_; }

  std::string dir;
  std::map<std::string, std::string> files;
  Json manifest;

 private:
  kyn::testing::TempDir tmp_;
  std::string root_ = tmp_.path();
};

}  // namespace kyn::chromehost::testing
