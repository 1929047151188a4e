#pragma once
// The desktop application: run loop, windows by name, the app's URI scheme with
// its middleware, bound calls, events, dialogs, clipboard and single instance.
// No toolkit types here, so callers build without GTK.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "shell/assets.h"
#include "shell/http.h"
#include "shell/registry.h"
#include "shell/single_instance.h"

namespace kyn::shell {

struct Colour {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowOptions {
  std::string name;  // unique among the app's windows
  std::string title;
  std::string url = "/";  // a path on the app origin, or a full wails://localhost URL
  int width = 1024, height = 768;
  int minWidth = 0, minHeight = 0;
  bool frameless = false;
  Colour background;
  bool fileDrop = false;   // DeliverFileDrop is ignored unless set
  bool hidden = false;     // created without being shown
  bool pageLater = false;  // the view is made without a page; SetURL loads one
};

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

struct DropTarget {
  std::string id;
  std::vector<std::string> classList;
  std::vector<std::pair<std::string, std::string>> attributes;  // data-* attributes
};
struct FilesDropped {
  std::vector<std::string> paths;
  std::optional<DropTarget> target;
};

// A window of the app. Methods may be called from any thread: actions are posted
// to the main thread; state queries read values the main thread keeps current.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& Name() const = 0;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Focus() = 0;
  virtual void Center() = 0;
  virtual void Minimise() = 0;
  virtual void Unminimise() = 0;
  virtual void Maximise() = 0;
  virtual void Unmaximise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual void Fullscreen() = 0;
  virtual void Unfullscreen() = 0;
  virtual void ToggleFullscreen() = 0;
  virtual void SetPosition(int x, int y) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void SetTitle(std::string title) = 0;
  virtual void SetURL(std::string url) = 0;
  // Asks to close: the close hook may refuse. A closed window is destroyed.
  virtual void Close() = 0;
  // Runs a script in the window's page (fire and forget).
  virtual void ExecJS(std::string script) = 0;

  virtual Point Position() const = 0;
  virtual Size GetSize() const = 0;
  virtual bool IsVisible() const = 0;
  virtual bool IsMinimised() const = 0;
  virtual bool IsMaximised() const = 0;
  virtual bool IsFullscreen() const = 0;
  virtual bool IsFocused() const = 0;
  virtual bool IsDestroyed() const = 0;

  // Hooks: set them before the pages are served (ServePagesWhile or Run) or on the main
  // thread; they run on the main thread.
  // Return false to keep the window (the hook may hide it instead).
  virtual void OnClose(std::function<bool()> shouldClose) = 0;
  // The page's runtime is up (each load).
  virtual void OnRuntimeReady(std::function<void()> cb) = 0;
  // Files dropped onto the page, with the element they landed on.
  virtual void OnFilesDropped(std::function<void(const FilesDropped&)> cb) = 0;
  // For the native drop layer: asks the page for the element at (x, y) in page
  // coordinates and raises the files-dropped hook.
  virtual void DeliverFileDrop(std::vector<std::string> paths, int x, int y) = 0;

  // Toolkit objects for native parts (GtkWindow*, WebKitWebView*, GtkOverlay*);
  // use on the main thread only.
  virtual void* NativeWindow() const = 0;
  virtual void* NativeWebView() const = 0;
  virtual void* NativeOverlay() const = 0;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.png"
};

struct OpenDialogOptions {
  std::string title;
  std::string message;  // shown when there is no title
  bool chooseDirectories = false;
  bool multiple = false;
  bool canCreateDirectories = true;
  std::string directory;  // start folder
  std::vector<DialogFilter> filters;
  // In the interface's language; empty: GTK's own "_Cancel" and "_Open" or "_Select".
  std::string cancelLabel;
  std::string acceptLabel;
  // "en" or "zh": GTK's own texts in the chooser (places, column headers) follow it;
  // empty leaves them in the system's language.
  std::string language;
};

struct SaveDialogOptions {
  std::string title;
  std::string message;
  std::string defaultName;
  std::string directory;
  bool canCreateDirectories = true;
  std::vector<DialogFilter> filters;
  std::string cancelLabel;  // empty: "_Cancel"
  std::string acceptLabel;  // empty: "_Save"
  std::string language;     // as OpenDialogOptions::language
};

// The error a dialog answers with when the user cancels; its text contains
// "cancelled by user".
extern const Error DialogCancelled;

using DialogCallback = std::function<void(Result<std::vector<std::string>>)>;

struct AppOptions {
  std::string name;
  std::string description;
  // Qualifier the page may put before "Service.Method" when calling by name.
  std::string bindingPackage;
  // The embedded front end; must outlive the application.
  const AssetTable* assets = nullptr;
  // First entry sees each request first; the last passes to the framework's own
  // routes and then to the embedded files.
  std::vector<Middleware> middleware;
  std::function<void()> onShutdown;
  bool keepRunningWithoutWindows = false;
  // When set, a second launch hands its arguments to this instance and exits.
  std::string singleInstanceId;
  std::string singleInstanceDir;  // empty: default folder
  // The folder of the app's stored files: one instance per folder (empty: per runtime folder).
  std::string singleInstanceDataDir;
  // Arguments of this launch (argv), handed on by a second launch.
  std::vector<std::string> args;
  // A second launch's arguments that are URLs of these schemes raise
  // OnLaunchedWithURL instead of being part of its SecondLaunch. This launch's own
  // arguments are the caller's to read.
  std::vector<std::string> urlSchemes;
  // Folder for the pages' storage (localStorage, IndexedDB); empty: toolkit default.
  std::string dataDir;
  // Page console to standard output.
  bool consoleToStdout = false;
};

class Application {
 public:
  // Opens the display and, with a single-instance id, takes the lock or forwards
  // this launch (then Secondary() is true and Run returns 0 at once). Call on the
  // thread that will run the loop.
  static Result<std::unique_ptr<Application>> New(AppOptions options);
  virtual ~Application() = default;

  virtual bool Secondary() const = 0;
  // Runs the loop until Quit; the shutdown action runs before it returns.
  virtual int Run() = 0;
  // Before Run, on the main thread: runs `work` on a thread of its own and meanwhile lets the
  // windows load their pages. Bound calls wait for Run, when every binding is in place.
  virtual void ServePagesWhile(const std::function<void()>& work) = 0;
  // From any thread.
  virtual void Quit() = 0;

  virtual Registry& Bindings() = 0;

  // From any thread; the window appears on the main thread.
  virtual Result<std::shared_ptr<Window>> NewWindow(WindowOptions options) = 0;
  virtual std::shared_ptr<Window> GetWindow(const std::string& name) const = 0;
  // The focused window, else the one focused last, else the first still open.
  virtual std::shared_ptr<Window> CurrentWindow() const = 0;

  // Sends an event to every app window's page from any thread; never blocks.
  // Events keep their order.
  virtual void Emit(const std::string& name, const Json& data) = 0;

  // Main-thread dispatch. InvokeSync runs at once on the main thread and waits
  // otherwise; false when the loop has ended and `fn` did not run.
  virtual bool IsMainThread() const = 0;
  virtual void InvokeAsync(std::function<void()> fn) = 0;
  virtual bool InvokeSync(const std::function<void()>& fn) = 0;

  // Dialogs attach to the current window; the callback runs on the main thread.
  virtual void OpenFileDialog(OpenDialogOptions options, DialogCallback done) = 0;
  virtual void SaveFileDialog(SaveDialogOptions options, DialogCallback done) = 0;

  // Clipboard; callbacks run on the main thread. Reads answer nullopt when the
  // clipboard holds no text (or no files).
  virtual void SetClipboardText(std::string text, std::function<void(bool)> done = {}) = 0;
  virtual void ReadClipboardText(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void SetClipboardFiles(std::vector<std::string> paths, std::function<void(bool)> done = {}) = 0;
  virtual void ReadClipboardFiles(std::function<void(std::optional<std::vector<std::string>>)> done) = 0;

  // Main thread callbacks.
  virtual void OnSecondLaunch(std::function<void(const SecondLaunch&)> cb) = 0;
  virtual void OnLaunchedWithURL(std::function<void(const std::string& url)> cb) = 0;
  // A script every app page gets at document start, top frame only, after the
  // runtime shim. Add before windows are created.
  virtual void AddPageScript(std::string script) = 0;
};

// A window of its own, before any application exists, for a fault that keeps the app
// from starting: says what and why, and returns once the user closes it. Fails without
// a display.
struct ProblemWindow {
  std::string title;    // the window's title (the app's name)
  std::string heading;  // one line
  std::string text;     // what and why, and what to do
  std::string button;   // the one button, which closes it
};
Status ShowProblemWindow(const ProblemWindow& w);

}  // namespace kyn::shell
