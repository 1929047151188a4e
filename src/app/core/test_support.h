#pragma once
// Test fixture: a private temporary HOME, TMPDIR and working folder, an environment without
// KYN_*/XDG_* variables, and a chosen build identity; everything is restored afterwards.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/core/buildinfo.h"
#include "base/env.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"

namespace kyn::app::testing {

class AppEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedEnv_ = env::Environ();
    for (const char* d : {"home", "tmp", "work"}) std::filesystem::create_directories(root_ / d);
    for (const auto& entry : savedEnv_) {
      std::string name = entry.substr(0, entry.find('='));
      if (name.starts_with("KYN_") || name.starts_with("XDG_") || name == "LOG_LEVEL" ||
          name == "FRONTEND_DEVSERVER_URL")
        ::unsetenv(name.c_str());
    }
    setEnv("HOME", home());
    setEnv("TMPDIR", (root_ / "tmp").string());
    savedCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work());
    useBuild("stable");
  }

  void TearDown() override {
    log::SetSink(nullptr);
    build_.reset();
    std::filesystem::current_path(savedCwd_);
    ::clearenv();
    for (const auto& entry : savedEnv_) {
      auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }

  void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
  void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
  std::optional<std::string> getEnv(const std::string& name) { return env::Get(name); }

  void useBuild(const std::string& channel, const std::string& version = "v1.2.3") {
    build_.reset();
    BuildIdentity id;
    id.version = version;
    id.commit = "0123abcd";
    id.buildDate = "2026-12-01T10:00:00Z";
    id.bundleID = "com.velmora.kyn-app";
    id.channel = channel;
    id.productionOrigin = "https://prod.test";
    id.testOrigin = "https://staging.test";
    id.mainPath = "kyn";
    id.mainVersion = "v0.1.0";
    build_.emplace(id);
  }
  void useBuild(const BuildIdentity& id) {
    build_.reset();
    build_.emplace(id);
  }

  std::string home() const { return (root_ / "home").string(); }
  std::string work() const { return (root_ / "work").string(); }
  std::string tmp() const { return (root_ / "tmp").string(); }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }

  void writeFile(const std::string& p, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kyn::testing::TempDir tmp_;
  std::filesystem::path root_ = tmp_.path();

 private:
  std::vector<std::string> savedEnv_;
  std::filesystem::path savedCwd_;
  std::optional<ScopedBuildIdentity> build_;
};

}  // namespace kyn::app::testing
