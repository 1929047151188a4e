#include "app/core/desktop_fake.h"

namespace kyn::app {

namespace {
Error userCancelled() {
  return Error("dialog cancelled by user");
}
}  // namespace

void FakeDesktop::Emit(const std::string& name, const Json& data) {
  std::lock_guard lk(mu_);
  events_.push_back({name, data});
  cv_.notify_all();
}

std::optional<WindowSnapshot> FakeDesktop::MainWindowSnapshot() {
  std::lock_guard lk(mu_);
  return window_;
}

Result<std::vector<std::string>> FakeDesktop::OpenDialog(const DesktopOpenDialog& options) {
  std::lock_guard lk(mu_);
  openRequests_.push_back(options);
  if (openAnswers_.empty()) return Fail(userCancelled());
  auto a = std::move(openAnswers_.front());
  openAnswers_.pop_front();
  return a;
}

Result<std::string> FakeDesktop::SaveDialog(const DesktopSaveDialog& options) {
  std::lock_guard lk(mu_);
  saveRequests_.push_back(options);
  if (saveAnswers_.empty()) return Fail(userCancelled());
  auto a = std::move(saveAnswers_.front());
  saveAnswers_.pop_front();
  return a;
}

std::optional<std::string> FakeDesktop::ReadClipboardText() {
  std::lock_guard lk(mu_);
  ++clipboardReads_;
  return clipboard_;
}

Status FakeDesktop::WriteClipboardText(const std::string& text) {
  std::lock_guard lk(mu_);
  clipboard_ = text;
  return Ok();
}

bool FakeDesktop::InvokeOnMain(const std::function<void()>& fn) {
  {
    std::lock_guard lk(mu_);
    if (loopEnded_) return false;
    ++mainCalls_;
  }
  fn();
  return true;
}

void FakeDesktop::SetMainWindow(std::optional<WindowSnapshot> w) {
  std::lock_guard lk(mu_);
  window_ = w;
}
void FakeDesktop::QueueOpenAnswer(Result<std::vector<std::string>> answer) {
  std::lock_guard lk(mu_);
  openAnswers_.push_back(std::move(answer));
}
void FakeDesktop::QueueSaveAnswer(Result<std::string> answer) {
  std::lock_guard lk(mu_);
  saveAnswers_.push_back(std::move(answer));
}
void FakeDesktop::SetClipboard(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  clipboard_ = std::move(text);
}
void FakeDesktop::SetMainLoopEnded(bool ended) {
  std::lock_guard lk(mu_);
  loopEnded_ = ended;
}

std::vector<FakeDesktop::Emitted> FakeDesktop::Events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<FakeDesktop::Emitted> FakeDesktop::EventsNamed(const std::string& name) const {
  std::lock_guard lk(mu_);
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
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return countLocked(name) >= n; });
}

std::vector<DesktopOpenDialog> FakeDesktop::OpenRequests() const {
  std::lock_guard lk(mu_);
  return openRequests_;
}
std::vector<DesktopSaveDialog> FakeDesktop::SaveRequests() const {
  std::lock_guard lk(mu_);
  return saveRequests_;
}
int FakeDesktop::MainThreadCalls() const {
  std::lock_guard lk(mu_);
  return mainCalls_;
}

int FakeDesktop::ClipboardReads() const {
  std::lock_guard lk(mu_);
  return clipboardReads_;
}

Status FakeDesktop::ShowWindow(const DesktopWindowOptions& options) {
  std::lock_guard lk(mu_);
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
  std::lock_guard lk(mu_);
  if (auto it = windows_.find(name); it != windows_.end()) it->second.minimised = minimised;
}

std::optional<FakeDesktop::FakeWindow> FakeDesktop::Window(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(name);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kyn::app
