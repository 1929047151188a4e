#pragma once
// The desktop pet's service, as far as the program entry needs it: preferences read
// at creation, a background task for the life of the window, and a close that ends it.

#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/json.h"
#include "shell/app.h"

namespace kyn::gui {

class DesktopPetService {
 public:
  // Preferences from "desktop-pet.json" in `storageDir`; unreadable or invalid
  // preferences are logged and the defaults used.
  explicit DesktopPetService(const std::string& storageDir);
  ~DesktopPetService();

  void Attach(shell::Application* app, std::shared_ptr<shell::Window> main);
  // Ends the background task; a second call does nothing.
  void Close();

  const Json& Preferences() const { return prefs_; }

 private:
  Json prefs_ = Json::object();
  Context stop_ = Context::Background().WithCancel();
  std::thread task_;
  shell::Application* app_ = nullptr;
  std::shared_ptr<shell::Window> main_;
};

std::unique_ptr<DesktopPetService> NewDesktopPetService();

}  // namespace kyn::gui
