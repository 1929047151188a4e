#pragma once
// What the back end needs of the desktop: front-end events, the main window's
// geometry, dialogs, the clipboard and main-thread calls. The gui entry adapts the
// desktop framework to it, so everything in app builds and tests without a toolkit.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record_fields.h"

namespace kyn::app {

struct WindowSnapshot {
  int64_t width = 0;
  int64_t height = 0;
  int64_t x = 0;
  int64_t y = 0;
  bool maximised = false;
  bool minimised = false;
  bool fullscreen = false;
  bool visible = false;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};
KYN_RECORD_FIELDS(WindowSnapshot, KYN_FIELD(width), KYN_FIELD(height), KYN_FIELD(x), KYN_FIELD(y), KYN_FIELD(maximised),
                  KYN_FIELD(minimised), KYN_FIELD(fullscreen), KYN_FIELD(visible));

struct DesktopDialogFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.png"
};

struct DesktopOpenDialog {
  std::string title;
  std::string message;
  bool chooseDirectories = false;
  bool multiple = false;
  std::string directory;
  std::vector<DesktopDialogFilter> filters;
};

struct DesktopSaveDialog {
  std::string title;
  std::string message;
  std::string defaultName;
  std::string directory;
  std::vector<DesktopDialogFilter> filters;
};

// A secondary window of the app, opened on a page of the front end.
struct DesktopWindowOptions {
  std::string name;
  std::string title;
  std::string url;  // path on the app origin, e.g. "/?diag=network"
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  uint8_t red = 255, green = 255, blue = 255, alpha = 255;
};

// The element files were dropped on, when the page could tell.
struct DropTarget {
  std::string id;
  std::vector<std::string> classList;
  std::map<std::string, std::string> dataAttributes;  // "data-browser-dropzone" -> "browser-panel"
};

struct WindowDropContext {
  std::vector<std::string> paths;
  std::optional<DropTarget> target;
};

// The window's files-dropped event; a drop the page could not describe has no context.
struct WindowDropEvent {
  std::optional<WindowDropContext> context;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Delivers a named event to the front end's listeners; never blocks.
  virtual void Emit(const std::string& name, const Json& data) = 0;

  // The window named "main"; nullopt when there is none.
  virtual std::optional<WindowSnapshot> MainWindowSnapshot() = 0;

  // Dialogs block the calling worker thread until the user answers. A cancelled
  // dialog fails with a text containing "cancelled by user".
  virtual Result<std::vector<std::string>> OpenDialog(const DesktopOpenDialog& options) = 0;
  virtual Result<std::string> SaveDialog(const DesktopSaveDialog& options) = 0;

  // nullopt when the clipboard holds no text or cannot be read.
  virtual std::optional<std::string> ReadClipboardText() = 0;
  virtual Status WriteClipboardText(const std::string& text) = 0;

  // Brings up the window named `options.name`: a minimised one is restored, a missing
  // one is created from `options` and centred; then it is shown and focused.
  virtual Status ShowWindow(const DesktopWindowOptions& options) {
    (void)options;
    return Fail("window manager is not available");
  }

  // Runs `fn` on the toolkit's main thread: at once when already on it, otherwise
  // posted and waited for. False when the loop has ended and `fn` did not run.
  virtual bool InvokeOnMain(const std::function<void()>& fn) = 0;
};

}  // namespace kyn::app
