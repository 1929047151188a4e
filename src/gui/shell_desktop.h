#pragma once
// The back end's view of the desktop (app::Desktop) over our desktop framework.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/desktop.h"
#include "base/mutex.h"
#include "shell/app.h"

namespace kyn::gui {

class ShellDesktop : public app::Desktop {
 public:
  // `language` gives the interface's language ("zh" when empty) for the dialogs' buttons.
  explicit ShellDesktop(shell::Application& app, std::function<std::string()> language = {})
      : app_(app), language_(std::move(language)) {}

  void Emit(const std::string& name, const Json& data) override;
  std::optional<app::WindowSnapshot> MainWindowSnapshot() override;
  Result<std::vector<std::string>> OpenDialog(const app::DesktopOpenDialog& options) override;
  Result<std::string> SaveDialog(const app::DesktopSaveDialog& options) override;
  std::optional<std::string> ReadClipboardText() override;
  Status WriteClipboardText(const std::string& text) override;
  bool InvokeOnMain(const std::function<void()>& fn) override;
  Status ShowWindow(const app::DesktopWindowOptions& options) override;

  // Called with each window ShowWindow makes, before its page loads.
  void setWindowMade(std::function<void(const std::shared_ptr<shell::Window>&)> made) { windowMade_ = std::move(made); }

 private:
  std::string language() const { return language_ ? language_() : std::string(); }

  shell::Application& app_;
  std::function<std::string()> language_;
  std::function<void(const std::shared_ptr<shell::Window>&)> windowMade_;
  Mutex windowMu_;  // two quick first calls must not both create the window
};

// Conversions between the two drop records.
app::WindowDropEvent ToDropEvent(const shell::FilesDropped& dropped);

}  // namespace kyn::gui
