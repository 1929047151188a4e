/*
 * Plays the desktop for code under test: the test sets answers and window state beforehand, the
 * code makes its calls, and the test then reads back what was recorded. Script, records and calls
 * share mu_, so they may come from different threads, and readers get copies that later calls
 * can't change. Emit signals cv_, on which WaitForEvents sleeps.
 */
#include "app/core/desktop_fake.h"
#include "base/mutex.h"

namespace kyn::app {

namespace {
// Callers tell a cancelled dialog by this text, so it must keep the words "cancelled by user" that
// Desktop promises.
Error userCancelled() {
  return Error("dialog cancelled by user");
}
}  // namespace

void FakeDesktop::Emit(const std::string& name, const Json& data) {
  MutexLock lk(mu_);
  events_.push_back({name, data});
  // Waiters may want different names or counts; waking only one could pick a thread whose
  // condition is still unmet.
  cv_.notify_all();
}

std::optional<WindowSnapshot> FakeDesktop::MainWindowSnapshot() {
  MutexLock lk(mu_);
  return window_;
}

Result<std::vector<std::string>> FakeDesktop::OpenDialog(const DesktopOpenDialog& options) {
  MutexLock lk(mu_);
  // Recorded before the answer is looked up, so a cancelled dialog shows among the requests too.
  openRequests_.push_back(options);
  if (openAnswers_.empty()) return Fail(userCancelled());
  auto a = std::move(openAnswers_.front());
  openAnswers_.pop_front();
  return a;
}

Result<std::string> FakeDesktop::SaveDialog(const DesktopSaveDialog& options) {
  MutexLock lk(mu_);
  saveRequests_.push_back(options);
  if (saveAnswers_.empty()) return Fail(userCancelled());
  // Save answers have a queue of their own, so the order between open and save dialogs doesn't
  // matter to the script.
  auto a = std::move(saveAnswers_.front());
  saveAnswers_.pop_front();
  return a;
}

std::optional<std::string> FakeDesktop::ReadClipboardText() {
  MutexLock lk(mu_);
  // Counted even when there is no text to return.
  ++clipboardReads_;
  return clipboard_;
}

Status FakeDesktop::WriteClipboardText(const std::string& text) {
  MutexLock lk(mu_);
  clipboard_ = text;
  return Ok();
}

bool FakeDesktop::InvokeOnMain(const std::function<void()>& fn) {
  {
    // The lock ends before fn runs, because fn may call back into this desktop, for example Emit,
    // which takes mu_ itself. After the loop has ended, fn is neither run nor counted.
    MutexLock lk(mu_);
    if (loopEnded_) return false;
    ++mainCalls_;
  }
  fn();
  return true;
}

void FakeDesktop::SetMainWindow(std::optional<WindowSnapshot> w) {
  MutexLock lk(mu_);
  window_ = w;
}
void FakeDesktop::QueueOpenAnswer(Result<std::vector<std::string>> answer) {
  MutexLock lk(mu_);
  openAnswers_.push_back(std::move(answer));
}
void FakeDesktop::QueueSaveAnswer(Result<std::string> answer) {
  MutexLock lk(mu_);
  saveAnswers_.push_back(std::move(answer));
}
void FakeDesktop::SetClipboard(std::optional<std::string> text) {
  MutexLock lk(mu_);
  clipboard_ = std::move(text);
}
void FakeDesktop::SetMainLoopEnded(bool ended) {
  MutexLock lk(mu_);
  loopEnded_ = ended;
}

std::vector<FakeDesktop::Emitted> FakeDesktop::Events() const {
  MutexLock lk(mu_);
  return events_;
}

std::vector<FakeDesktop::Emitted> FakeDesktop::EventsNamed(const std::string& name) const {
  MutexLock lk(mu_);
  std::vector<Emitted> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

size_t FakeDesktop::countLocked(const std::string& name) const {
  size_t n = 0;
  for (const auto& e : events_)
    if (e.name == name) ++n;
  return n;
}

bool FakeDesktop::WaitForEvents(const std::string& name, size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lk(mu_);
  // Counts everything emitted so far, not just what arrives during the wait: with two matching
  // events already there, n = 2 returns at once.
  return lk.WaitFor(cv_, timeout, [&]() KYN_REQUIRES(mu_) { return countLocked(name) >= n; });
}

std::vector<DesktopOpenDialog> FakeDesktop::OpenRequests() const {
  MutexLock lk(mu_);
  return openRequests_;
}
std::vector<DesktopSaveDialog> FakeDesktop::SaveRequests() const {
  MutexLock lk(mu_);
  return saveRequests_;
}
int FakeDesktop::MainThreadCalls() const {
  MutexLock lk(mu_);
  return mainCalls_;
}

int FakeDesktop::ClipboardReads() const {
  MutexLock lk(mu_);
  return clipboardReads_;
}

Status FakeDesktop::ShowWindow(const DesktopWindowOptions& options) {
  MutexLock lk(mu_);
  // Only the first call for a name stores its options; a second call with another title leaves
  // created at 1 and the old title, but brings shown and focused to 2.
  auto [it, created] = windows_.try_emplace(options.name);
  FakeWindow& w = it->second;
  if (created) {
    w.options = options;
    w.created = 1;
  }
  w.minimised = false;
  ++w.shown;
  ++w.focused;
  return Ok();
}

void FakeDesktop::SetWindowMinimised(const std::string& name, bool minimised) {
  MutexLock lk(mu_);
  // An unknown name is ignored, so no window appears that ShowWindow didn't create.
  if (auto it = windows_.find(name); it != windows_.end()) it->second.minimised = minimised;
}

std::optional<FakeDesktop::FakeWindow> FakeDesktop::Window(const std::string& name) const {
  MutexLock lk(mu_);
  auto it = windows_.find(name);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kyn::app
