/*
 * Carries the back end's desktop requests to the shell framework and brings the answers back. The
 * dialog and clipboard methods turn an asynchronous call into a blocking one: they start it, then
 * wait on a future that the framework's callback fulfils. Dialogs wait without a limit, the
 * clipboard for ten seconds at most. ShowWindow() creates or reuses a named window under
 * windowMu_, and ToDropEvent() only copies one record into another.
 */
#include "gui/shell_desktop.h"

#include <future>

#include "base/mutex.h"
#include "i18n/i18n.h"

namespace kyn::gui {

namespace {

std::vector<shell::DialogFilter> filters(const std::vector<app::DesktopDialogFilter>& in) {
  std::vector<shell::DialogFilter> out;
  for (const auto& f : in) out.push_back({f.name, f.patterns});
  return out;
}

// Dialog and clipboard answers come on the main thread; a caller there would wait
// on itself, so it is refused instead.
Error onMainThread(const char* what) {
  return Error(std::string(what) + " cannot wait on the main thread", "gui.main_thread");
}

}  // namespace

void ShellDesktop::Emit(const std::string& name, const Json& data) {
  app_.Emit(name, data);
}

std::optional<app::WindowSnapshot> ShellDesktop::MainWindowSnapshot() {
  auto w = app_.GetWindow("main");
  // A missing main window and a destroyed one give the same answer, and the getters below are
  // skipped for both.
  if (!w || w->IsDestroyed()) return std::nullopt;
  auto pos = w->Position();
  auto size = w->GetSize();
  app::WindowSnapshot s;
  s.width = size.width;
  s.height = size.height;
  s.x = pos.x;
  s.y = pos.y;
  s.maximised = w->IsMaximised();
  s.minimised = w->IsMinimised();
  s.fullscreen = w->IsFullscreen();
  s.visible = w->IsVisible();
  return s;
}

Result<std::vector<std::string>> ShellDesktop::OpenDialog(const app::DesktopOpenDialog& o) {
  if (app_.IsMainThread()) return Fail(onMainThread("a dialog"));
  shell::OpenDialogOptions opts;
  opts.title = o.title;
  opts.message = o.message;
  opts.chooseDirectories = o.chooseDirectories;
  opts.multiple = o.multiple;
  opts.directory = o.directory;
  opts.filters = filters(o.filters);
  const std::string lang = language();
  opts.cancelLabel = i18n::T("dialog.cancel", lang);
  opts.acceptLabel = i18n::T(o.chooseDirectories ? "dialog.select" : "dialog.open", lang);
  opts.language = lang;
  // A promise cannot be copied, so the lambda holds it through a shared_ptr: that makes the lambda
  // copyable, as a std::function requires, and keeps the promise alive until the callback has run.
  auto p = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
  auto f = p->get_future();
  app_.OpenFileDialog(std::move(opts), [p](Result<std::vector<std::string>> r) { p->set_value(std::move(r)); });
  // There is no timeout because a dialog may stay open as long as the user likes; the calling
  // thread is blocked all that time.
  return f.get();
}

Result<std::string> ShellDesktop::SaveDialog(const app::DesktopSaveDialog& o) {
  if (app_.IsMainThread()) return Fail(onMainThread("a dialog"));
  shell::SaveDialogOptions opts;
  opts.title = o.title;
  opts.message = o.message;
  opts.defaultName = o.defaultName;
  opts.directory = o.directory;
  opts.filters = filters(o.filters);
  const std::string lang = language();
  opts.cancelLabel = i18n::T("dialog.cancel", lang);
  opts.acceptLabel = i18n::T("dialog.save", lang);
  opts.language = lang;
  auto p = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
  auto f = p->get_future();
  app_.SaveFileDialog(std::move(opts), [p](Result<std::vector<std::string>> r) { p->set_value(std::move(r)); });
  auto r = f.get();
  if (!r) return Fail(r.error());
  // The answer is a list, as for the open dialog. An empty one counts as cancelled, which also
  // keeps front() from being called on an empty vector.
  if (r->empty()) return Fail(shell::DialogCancelled);
  return r->front();
}

std::optional<std::string> ShellDesktop::ReadClipboardText() {
  // The caller sees the same nullopt for a call on the main thread, for a timeout and for a
  // framework answer without text.
  if (app_.IsMainThread()) return std::nullopt;
  auto p = std::make_shared<std::promise<std::optional<std::string>>>();
  auto f = p->get_future();
  // The callback may still come after the wait below has given up. Its shared_ptr keeps the
  // promise valid, so a late answer is stored and dropped.
  app_.ReadClipboardText([p](std::optional<std::string> t) { p->set_value(std::move(t)); });
  // The loop may end before it answers.
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return f.get();
}

Status ShellDesktop::WriteClipboardText(const std::string& text) {
  if (app_.IsMainThread()) return Fail(onMainThread("the clipboard"));
  auto p = std::make_shared<std::promise<bool>>();
  auto f = p->get_future();
  app_.SetClipboardText(text, [p](bool ok) { p->set_value(ok); });
  // The order of the two tests matters: get() blocks without a limit, so it may run only once the
  // timed wait has found the answer ready. A timeout and a false answer end in the same error.
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !f.get())
    return Fail("the clipboard refused the text", "gui.clipboard");
  return Ok();
}

bool ShellDesktop::InvokeOnMain(const std::function<void()>& fn) {
  return app_.InvokeSync(fn);
}

Status ShellDesktop::ShowWindow(const app::DesktopWindowOptions& o) {
  // Held from the lookup to the end, so a second caller with the same name waits and then finds
  // the window the first one made.
  MutexLock lk(windowMu_);
  auto w = app_.GetWindow(o.name);
  if (!w || w->IsDestroyed()) {
    shell::WindowOptions opts;
    opts.name = o.name;
    opts.title = o.title;
    opts.url = o.url;
    opts.width = o.width;
    opts.height = o.height;
    opts.minWidth = o.minWidth;
    opts.minHeight = o.minHeight;
    opts.background = {o.red, o.green, o.blue, o.alpha};
    opts.hidden = true;  // centred before it is first seen
    auto made = app_.NewWindow(std::move(opts));
    if (!made) return Fail(made.error());
    w = *made;
    // Runs only for a new window, with windowMu_ held, and before the window is centred and shown.
    if (windowMade_) windowMade_(w);
    w->Center();
  } else if (w->IsMinimised()) {
    w->Unminimise();
  }
  // Both branches need this: a new window was created hidden, and an existing one may have been
  // hidden since.
  w->Show();
  w->Focus();
  return Ok();
}

app::WindowDropEvent ToDropEvent(const shell::FilesDropped& dropped) {
  app::WindowDropContext ctx;
  ctx.paths = dropped.paths;
  if (dropped.target) {
    app::DropTarget t;
    t.id = dropped.target->id;
    t.classList = dropped.target->classList;
    for (const auto& [k, v] : dropped.target->attributes) t.dataAttributes[k] = v;
    ctx.target = std::move(t);
  }
  return app::WindowDropEvent{std::move(ctx)};
}

}  // namespace kyn::gui
