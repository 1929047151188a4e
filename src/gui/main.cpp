// kyn-gui: the desktop program. Prepares the environment and the log, starts
// kyn-core through BridgeService, opens the main window on the embedded front end
// and tears everything down in order when the loop ends.

#include <malloc.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bindings.h"
#include "app/bridge_service.h"
#include "app/browser/ui_isolation.h"
#include "app/core/buildinfo.h"
#include "app/core/channel.h"
#include "app/core/logging.h"
#include "app/core/path_names.h"
#include "app/services.h"
#include "app/skins/skins_wiring.h"
#include "app/update/update_service.h"
#include "base/files.h"
#include "base/log.h"
#include "base/wait_until.h"
#include "gui/attachment_routes.h"
#include "gui/browser_frame_route.h"
#include "gui/browser_platform.h"
#include "gui/crash_report.h"
#include "gui/entry.h"
#include "gui/file_transfer.h"
#include "gui/notifier.h"
#include "gui/page_surface.h"
#include "gui/pet_service.h"
#include "gui/plugin_isolation.h"
#include "gui/recording_native.h"
#include "gui/shell_desktop.h"
#include "gui/theme_asset_middleware.h"
#include "i18n/i18n.h"
#include "shell/app.h"
#include "shell/frontend_assets.h"
#include "shell/render_node.h"
#include "update/desktop_entry.h"
#include "update/install.h"

namespace kyn::gui {
namespace {

constexpr const char* kDescription = "KYN Agent desktop application (Wails v3)";
constexpr const char* kBindingPackage = "kyn/internal/app";

// Marks the first state snapshot the front end is sent, for start-up measurements.
class MeasuredDesktop : public ShellDesktop {
 public:
  using ShellDesktop::ShellDesktop;
  void Emit(const std::string& name, const Json& data) override {
    if (name == app::kEventShellUpdated) std::call_once(first_, [] { log::Info("gui.first_snapshot_emitted"); });
    ShellDesktop::Emit(name, data);
  }

 private:
  std::once_flag first_;
};

// An end-to-end page script that asks for a screenshot waits here until the test has
// taken it (the test creates <KYN_GUI_TEST_ACK_DIR>/<name>), so the page never moves
// on before the picture on a slow machine. False after a minute (times the tests' time
// scale) without it, or once the app quits: quitting waits for the calls under way.
void installTestAcknowledgement(shell::Registry& reg, std::shared_ptr<const std::atomic<bool>> quitting) {
  const char* dir = std::getenv("KYN_GUI_TEST_ACK_DIR");
  if (!dir || !*dir) return;
  (void)reg.Bind("E2E.WaitAck", [folder = std::string(dir), quitting](std::string name) -> Result<bool> {
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
      return Fail("E2E.WaitAck: bad name");
    const std::string path = folder + "/" + name;
    bool taken = false;
    WaitUntil(
        [&] {
          // Taken away once seen, so a later step of the same name waits again.
          taken = ::unlink(path.c_str()) == 0;
          return taken || quitting->load();
        },
        std::chrono::minutes(1));
    return taken;
  });
}

// An archive installation is the desktop's handler of its links once the user's data
// folder holds its entry; the first start of each installation (or a moved one) puts it
// there. Installed by a package or run from the build tree, nothing is written.
void registerArchiveInstallation() {
  std::error_code ec;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  auto root = update::findInstallRoot(program);
  if (ec || !root) return;
  auto done = update::registerDesktopEntry({.installRoot = *root, .program = program});
  if (!done) {
    log::Warn("desktop_entry.register_failed", {{"error", done.error().Message()}});
  } else if (*done) {
    log::Info("desktop_entry.registered", {{"install_root", *root}});
  }
}

// A start-up that cannot go on shows the user which folder and why, in a window of its
// own (the page cannot load without the folders), and ends when it is closed.
int refuseStartup(const app::StartupProblem& p, std::string_view language) {
  std::fprintf(stderr, "kyn-gui: %s: %s\n", p.heading.c_str(), p.text.c_str());
  auto shown =
      shell::ShowProblemWindow({app::DesktopDisplayName(), p.heading, p.text, i18n::T("dialog.quit", language)});
  if (!shown) std::fprintf(stderr, "kyn-gui: %s\n", shown.error().Message().c_str());
  return 1;
}

void focusWindow(const std::shared_ptr<shell::Window>& w) {
  if (!w) return;
  if (w->IsMinimised()) w->Unminimise();
  w->Show();
  w->Focus();
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  // 1-2. The mode flag for children, and the crash handler before anything can fail.
  ::setenv("KYN_GUI_MODE", "1", 1);
  shell::DisableToolkitGLWithoutGpu();
  InstallCrashHandler();

  // Before anything is written: a folder whose name kyn cannot carry would have its data
  // written to a look-alike path.
  const std::string startupLanguage = app::startupLanguage();
  if (auto problem = app::startupFolderNameProblem(startupLanguage)) return refuseStartup(*problem, startupLanguage);
  // 3. Channel environment.
  if (auto st = app::PrepareDesktopChannelEnvironment(); !st) {
    log::Warn("app.prepare_failed", {{"error", st.error().Message()}});
    return refuseStartup(app::startupFolderProblem(st.error(), startupLanguage), startupLanguage);
  }
  // 4. Log; the crash file follows the configured log folder.
  std::string logFile;
  if (auto r = app::InitLogger(); r) {
    logFile = *r;
  } else {
    std::fprintf(stderr, "file logging unavailable, falling back to stderr: %s\n", r.error().Message().c_str());
  }
  InstallCrashHandler();

  // 5-6. A workspace given on the command line is refused as a chosen one is.
  std::string workspace = resolveStartupWorkspace(args);
  std::optional<std::string> workspaceRefusal = app::workspacePathRefusal(workspace, startupLanguage);
  if (workspaceRefusal) {
    log::Warn("app.start_workspace_refused", {{"bytes", workspace.size()}});
    workspace.clear();
  }
  log::Info("app.start", {{"version", app::buildVersion()},
                          {"os", app::platformString()},
                          {"log_file", logFile},
                          {"workspace", workspace}});
  if (auto pending = LoadPendingCrashReport(); !pending) {
    log::Warn("crash_report.unreadable", {{"error", pending.error().Message()}});
  } else if (*pending) {
    log::Warn("crash_report.pending", {{"path", (*pending)->Path}, {"panic", (*pending)->Panic}});
    std::fprintf(stderr, "kyn-gui: the last run crashed (%s); report: %s\n", (*pending)->Panic.c_str(),
                 (*pending)->Path.c_str());
  }

  // The single-instance lock comes before kyn-core starts, so that a second launch
  // only hands its arguments over and never starts a kyn-core of its own.
  std::string brand = app::DesktopDisplayName();
  std::string bundleID = app::buildBundleID();
  std::string scheme = urlSchemeFor(bundleID);
  shell::AppOptions opts;
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  opts.onShutdown = [quitting] { quitting->store(true); };
  opts.name = brand;
  opts.description = kDescription;
  opts.bindingPackage = kBindingPackage;
  opts.assets = &shell::FrontendAssets();
  auto attachmentRoutes = std::make_shared<AttachmentRouteTarget>();
  auto isolation = PluginIsolation::Setup();
  opts.middleware = MainAssetChain({.pluginIsolation = isolation->middleware(),
                                    .themeAsset = ThemeAssetMiddleware(app::themeSkinRootDir),
                                    .attachmentImage = AttachmentImageMiddleware(AttachmentChecksVia(attachmentRoutes)),
                                    .previewAsset = PreviewAssetMiddleware(AttachmentChecksVia(attachmentRoutes)),
                                    .browserFrame = BrowserFrameMiddleware([attachmentRoutes] {
                                      auto b = attachmentRoutes->Get();
                                      return b ? b->browserHost().frames().current() : nullptr;
                                    })});
  opts.keepRunningWithoutWindows = true;
  opts.singleInstanceId = bundleID;
  if (const char* dir = std::getenv("KYN_GUI_INSTANCE_DIR"); dir && *dir) opts.singleInstanceDir = dir;
  // Two instances on one home would each save over the other's files.
  if (auto home = app::channelStateHomeDir(); home && !home->empty()) opts.singleInstanceDataDir = *home + "/.kyn";
  opts.args = args;
  opts.urlSchemes = {scheme};
  if (app::UsesWorkspaceState()) opts.dataDir = app::DevStateDir() + "/webview";
  // End-to-end tests drive the page with a script of their own and read its console.
  std::string testScript;
  if (const char* path = std::getenv("KYN_GUI_TEST_SCRIPT"); path && *path) {
    auto text = ReadFile(path);
    if (!text) {
      std::fprintf(stderr, "kyn-gui: test script: %s\n", text.error().Message().c_str());
      return 1;
    }
    testScript = std::move(*text);
    opts.consoleToStdout = true;
  }
  auto made = shell::Application::New(std::move(opts));
  if (!made) {
    std::fprintf(stderr, "kyn-gui: %s\n", made.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<shell::Application> application = std::move(*made);
  if (application->Secondary()) return 0;
  shell::Application& app = *application;
  // Before any window, so every app page's top frame gets the token.
  isolation->install(app);
  app::setUiIsolationReader([isolation] { return isolation->uiIsolation(); });

  // 7. Pet service; closed after BridgeService.
  auto pet = NewDesktopPetService();
  struct PetCloser {
    DesktopPetService* p;
    ~PetCloser() { p->Close(); }
  } petCloser{pet.get()};

  // 8. Recording host, before kyn-core so that kyn-core learns its address; stopped after the bridge.
  struct RecordingCloser {
    std::function<void()> stop;
    ~RecordingCloser() {
      if (stop) stop();
    }
  } recordingCloser{StartRecording(bundleID)};

  // 9. BridgeService starts kyn-core and settles the last workspace and session while the
  // main window is made and its page loads. Built before the first binding is registered:
  // no call can meet a half-built bridge. Nothing from here until it is built changes the
  // environment, which it reads.
  std::shared_ptr<app::BridgeService> bridge;
  std::jthread building([&bridge, &logFile, &workspace] { bridge = app::NewBridgeService(logFile, workspace); });
  InitNotifications(brand);

  // 11. Focus action of the main window.
  std::shared_ptr<shell::Window> mainWindow;
  auto focus = [&] { app.InvokeAsync([&] { focusWindow(mainWindow); }); };

  // 15. The main window, made while the bridge is built, and its page loads meanwhile. The
  // page's calls wait for the event loop, when every binding is in place.
  shell::WindowOptions w;
  w.name = "main";
  w.title = brand;
  w.url = "/";
  w.width = 1280;
  w.height = 820;
  w.minWidth = 996;
  w.minHeight = 720;
  w.frameless = true;
  w.background = {248, 249, 245, 255};
  w.fileDrop = true;
  w.hidden = true;
  auto win = app.NewWindow(w);
  if (win) {
    mainWindow = *win;
    // 16, the runtime hooks: the page may be up before the bridge is.
    mainWindow->OnRuntimeReady([&mainWindow] {
      if (auto st = filetransfer::InstallWindow(mainWindow); !st)
        log::Warn("file_drop.install_failed", {{"error", st.error().Message()}});
    });
    if (!testScript.empty()) mainWindow->OnRuntimeReady([&mainWindow, &testScript] { mainWindow->ExecJS(testScript); });
  }

  app.ServePagesWhile([&building] { building.join(); });
  // Closed before the pet on every way out.
  struct BridgeCloser {
    std::shared_ptr<app::BridgeService> b;
    ~BridgeCloser() { b->Close(); }
  } bridgeCloser{bridge};
  if (!win) {
    std::fprintf(stderr, "kyn-gui: main window: %s\n", win.error().Message().c_str());
    return 1;
  }
  attachmentRoutes->Set(bridge);
  if (workspaceRefusal)
    bridge->context().state().Write([&](app::StateWriteLock& lk) KYN_REQUIRES(lk) {
      bridge->context().pushNotificationLocked(lk, bridge->context().t("startup.workspace_refused"), *workspaceRefusal,
                                               "error");
    });
  bridge->attachments().setClipboardPathReader([&app] { return filetransfer::ClipboardPaths(app); });
  bridge->attachments().setClipboardImageReader([&app] { return filetransfer::ClipboardImagePNG(app); });

  // 12. Bindings and error form.
  shell::Registry& reg = app.Bindings();
  app::BoundMethods bound = app::BridgeServiceBindings(bridge);
  AddEntryBindings(bound, bridge);
  for (auto& [name, method] : bound)
    if (auto st = reg.Register(name, method); !st) log::Error("binding.failed", {{"error", st.error().Message()}});
  // An installed update ends this run; the updater starts the new build.
  bridge->updates().setQuit([&app] { app.InvokeAsync([&app] { app.Quit(); }); });
  if (!testScript.empty()) installTestAcknowledgement(reg, quitting);
  reg.SetErrorEncoder([b = bridge](const Error& e) {
    auto f = app::EncodeBoundError(e, b->context().language());
    return shell::CallFailure{f.message, f.category, f.reason, f.data};
  });

  // 13. The first state loads in the background; the page gets it as an event, or
  // asks for it itself.
  MeasuredDesktop desktop(app, [b = bridge.get()] { return b->context().language(); });
  // The test script drives the app's other windows too (it tells them apart by their address).
  if (!testScript.empty())
    desktop.setWindowMade([&testScript](const std::shared_ptr<shell::Window>& w) {
      w->OnRuntimeReady([weak = std::weak_ptr<shell::Window>(w), &testScript] {
        if (auto live = weak.lock()) live->ExecJS(testScript);
      });
    });
  bridge->Attach(&desktop);
  // The bridge's background work (queued deltas, shell updates) emits through the
  // desktop, so it is closed before the desktop goes; the earlier closer then finds
  // nothing left to close.
  BridgeCloser closeBeforeDesktop{bridge};
  bridge->account().queuePluginMarketArgs(args);

  // 14. Links and second launches.
  app.OnLaunchedWithURL([&, scheme](const std::string& url) {
    // Only the kind: a link may carry what the log should not keep.
    if (isAccountReturn(url, scheme)) {
      log::Info("app.link_received", {{"kind", "account_return"}});
      focus();
    } else if (bridge->account().QueuePluginMarketURL(url)) {
      log::Info("app.link_received", {{"kind", "plugin_install"}});
      focus();
    } else {
      log::Info("app.link_received", {{"kind", "ignored"}});
    }
  });
  app.OnSecondLaunch([&](const shell::SecondLaunch& l) {
    log::Info("app.second_launch", {{"args", l.args}});
    focus();
  });

  // 16. Main window hooks.
  bridge->browserHost().setPlatform(BrowserHostPlatformFor(app, mainWindow));
  mainWindow->OnFilesDropped([bridge](const shell::FilesDropped& dropped) {
    auto ev = ToDropEvent(dropped);
    bridge->shell().HandleComposerFilesDropped(&ev);
  });
  // Closing the window keeps the app (and kyn-core) running unless the user turned
  // stay-in-tray off; a second launch or a return link brings the window back.
  mainWindow->OnClose([&] {
    if (!bridge->settings().StayInTrayEnabled()) {
      app.Quit();
      return false;
    }
    mainWindow->Hide();
    return false;
  });

  // 17-18. The pet attaches before the main window shows (it makes its view first).
  pet->Attach(&app, mainWindow);
  mainWindow->Center();
  mainWindow->Show();
  bridge->browserHost().watchMainWindowForBrowserHost();

  // The desktop tools take a moment; the window does not wait for them.
  std::jthread registering(registerArchiveInstallation);

  // 19.
  int rc = app.Run();
  ShutdownNotifications();
  if (rc != 0) {
    std::fprintf(stderr, "kyn-gui: event loop failed with status %d\n", rc);
    // kyn-core and other children must not outlive us.
    bridge->Close();
    std::_Exit(1);
  }
  return 0;
}

}  // namespace
}  // namespace kyn::gui

int main(int argc, char** argv) {
  // glibc gives each new thread an arena of its own, up to eight per core; our threads
  // mostly wait (on kyn-core, a dialog, a socket), and each arena kept a few hundred kB
  // of an idle window's memory.
  mallopt(M_ARENA_MAX, 2);
  return kyn::gui::run(argc, argv);
}
