#include "gui/pet_service.h"

#include <filesystem>

#include "app/logging.h"
#include "app/storage_paths.h"
#include "base/files.h"
#include "base/log.h"

namespace kyn::gui {

DesktopPetService::DesktopPetService(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto text = ReadFile(path);
  if (!text) {
    log::Warn("pet.preferences_read", {{"path", path}, {"error", text.error().Message()}});
    return;
  }
  Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object()) {
    log::Warn("pet.preferences_invalid", {{"path", path}});
    return;
  }
  prefs_ = std::move(j);
}

DesktopPetService::~DesktopPetService() {
  Close();
}

void DesktopPetService::Attach(shell::Application* app, std::shared_ptr<shell::Window> main) {
  app_ = app;
  main_ = std::move(main);
  if (task_.joinable()) return;
  // The pet's own behaviour arrives with its feature; the task lives until Close.
  task_ = std::thread([stop = stop_] { stop.Wait(); });
}

void DesktopPetService::Close() {
  stop_.Cancel();
  if (task_.joinable()) task_.join();
}

std::unique_ptr<DesktopPetService> NewDesktopPetService() {
  std::string path = app::UsesWorkspaceState()
                         ? (std::filesystem::path(app::DevStateDir()) / "desktop-pet.json").string()
                         : app::defaultUserStorageDir("desktop-pet.json");
  return std::make_unique<DesktopPetService>(path);
}

}  // namespace kyn::gui
