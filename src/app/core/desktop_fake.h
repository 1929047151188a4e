#pragma once
// A Desktop for tests: records every emitted event and dialog request, answers
// from what the test set, and runs main-thread calls on the caller's thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "base/mutex.h"

namespace kyn::app {

class FakeDesktop : public Desktop {
 public:
  struct Emitted {
    std::string name;
    Json data;
  };

  void Emit(const std::string& name, const Json& data) override;
  std::optional<WindowSnapshot> MainWindowSnapshot() override;
  Result<std::vector<std::string>> OpenDialog(const DesktopOpenDialog& options) override;
  Result<std::string> SaveDialog(const DesktopSaveDialog& options) override;
  std::optional<std::string> ReadClipboardText() override;
  Status WriteClipboardText(const std::string& text) override;
  bool InvokeOnMain(const std::function<void()>& fn) override;
  Status ShowWindow(const DesktopWindowOptions& options) override;

  // A secondary window as ShowWindow left it.
  struct FakeWindow {
    DesktopWindowOptions options;
    int created = 0;
    int shown = 0;
    int focused = 0;
    bool minimised = false;
  };

  // --- Script ---------------------------------------------------------------------
  void SetMainWindow(std::optional<WindowSnapshot> w);
  // Answers used in order; with none left a dialog is cancelled by the user.
  void QueueOpenAnswer(Result<std::vector<std::string>> answer);
  void QueueSaveAnswer(Result<std::string> answer);
  void SetClipboard(std::optional<std::string> text);
  void SetMainLoopEnded(bool ended);
  void SetWindowMinimised(const std::string& name, bool minimised);

  // --- Records ----------------------------------------------------------------------
  std::vector<Emitted> Events() const;
  std::vector<Emitted> EventsNamed(const std::string& name) const;
  // Waits until at least `n` events named `name` were emitted; false on time-out.
  bool WaitForEvents(const std::string& name, size_t n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<DesktopOpenDialog> OpenRequests() const;
  std::vector<DesktopSaveDialog> SaveRequests() const;
  int MainThreadCalls() const;
  int ClipboardReads() const;
  std::optional<FakeWindow> Window(const std::string& name) const;

 private:
  size_t countLocked(const std::string& name) const KYN_REQUIRES(mu_);

  mutable Mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Emitted> events_ KYN_GUARDED_BY(mu_);
  std::optional<WindowSnapshot> window_ KYN_GUARDED_BY(mu_);
  std::deque<Result<std::vector<std::string>>> openAnswers_ KYN_GUARDED_BY(mu_);
  std::deque<Result<std::string>> saveAnswers_ KYN_GUARDED_BY(mu_);
  std::vector<DesktopOpenDialog> openRequests_ KYN_GUARDED_BY(mu_);
  std::vector<DesktopSaveDialog> saveRequests_ KYN_GUARDED_BY(mu_);
  std::optional<std::string> clipboard_ KYN_GUARDED_BY(mu_);
  bool loopEnded_ KYN_GUARDED_BY(mu_) = false;
  int mainCalls_ KYN_GUARDED_BY(mu_) = 0;
  int clipboardReads_ KYN_GUARDED_BY(mu_) = 0;
  std::map<std::string, FakeWindow> windows_ KYN_GUARDED_BY(mu_);
};

}  // namespace kyn::app
