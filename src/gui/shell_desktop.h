#pragma once
// The back end's view of the desktop (app::Desktop) over our desktop framework.

#include <memory>
#include <mutex>

#include "app/desktop.h"
#include "shell/app.h"

namespace kyn::gui {

class ShellDesktop : public app::Desktop {
 public:
  explicit ShellDesktop(shell::Application& app) : app_(app) {}

  void Emit(const std::string& name, const Json& data) override;
  std::optional<app::WindowSnapshot> MainWindowSnapshot() override;
  Result<std::vector<std::string>> OpenDialog(const app::DesktopOpenDialog& options) override;
  Result<std::string> SaveDialog(const app::DesktopSaveDialog& options) override;
  std::optional<std::string> ReadClipboardText() override;
  Status WriteClipboardText(const std::string& text) override;
  bool InvokeOnMain(const std::function<void()>& fn) override;
  Status ShowWindow(const app::DesktopWindowOptions& options) override;

 private:
  shell::Application& app_;
  std::mutex windowMu_;  // two quick first calls must not both create the window
};

// Conversions between the two drop records.
app::WindowDropEvent ToDropEvent(const shell::FilesDropped& dropped);

}  // namespace kyn::gui
