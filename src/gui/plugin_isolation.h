#pragma once
// Keeps plugin views (frames inside the app's pages) away from the native runtime:
// only the top frame of an app page gets this run's token, and runtime calls
// without it are refused before the framework sees them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/http.h"

namespace kyn::shell {
class Application;
}

namespace kyn {

class PluginIsolation : public std::enable_shared_from_this<PluginIsolation> {
 public:
  // Makes this run's token. Without secure randomness there is none, and every
  // runtime call is refused: the isolation never turns itself off.
  static std::shared_ptr<PluginIsolation> Setup();
  // For tests: a given token ("" stands for a failed random source).
  static std::shared_ptr<PluginIsolation> WithToken(std::string token);

  // Outermost in the main window's chain.
  shell::Middleware middleware();
  // Gives the token script to every app window made after this; before the first.
  void install(shell::Application& app);

  bool guardInstalled() const { return installed_.load(); }
  bool mainFrameSeen() const { return mainFrameSeen_.load(); }
  // What the plugin market is told: "opaque-frame" once the guard is in and the top
  // frame has proved itself, else "none".
  std::string uiIsolation() const;

 private:
  explicit PluginIsolation(std::string token) : token_(std::move(token)) {}

  const std::string token_;
  std::atomic<bool> installed_{false};
  std::atomic<bool> mainFrameSeen_{false};
  std::atomic<uint64_t> refused_{0};
};

}  // namespace kyn
