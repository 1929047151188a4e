/*
 * Runs the terminal service against three kinds of terminal: a scripted one, one that floods
 * without end, and real login shells. The launcher given to the service returns a backend that
 * shares its state with the test through a shared_ptr, so the test can script reads and inspect
 * the terminal even after the service has dropped the backend. Output and update callbacks land in
 * a recorder under a lock, and the tests poll it, because output arrives while the test thread
 * goes on. The real-shell tests type command lines, wait for a printed marker and read /proc to
 * see which processes, threads and descriptors remain.
 */
#include "app/terminal/terminal_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/core/test_support.h"
#include "base/mutex.h"
#include "base/utf8.h"
#include "base/wait_until.h"

namespace kyn::app {
namespace {

using namespace std::chrono_literals;

// What the service sent to the front end.
class recorder {
 public:
  // Locked because the service delivers output while the test thread may be reading the list.
  void output(const std::string& id, const std::string& data) {
    MutexLock lk(mu_);
    chunks_.emplace_back(id, data);
  }
  void shellUpdated() {
    MutexLock lk(mu_);
    ++updates_;
  }
  // Everything one session printed, in order.
  std::string output(const std::string& id) const {
    // All sessions share one list in order of arrival, so one session's text is the join of the
    // chunks filed under its id.
    MutexLock lk(mu_);
    std::string out;
    for (const auto& [session, data] : chunks_)
      if (session == id) out += data;
    return out;
  }
  // Keeps the chunk borders that output() joins away, for the tests that check where the service
  // cuts.
  std::vector<std::string> chunks(const std::string& id) const {
    MutexLock lk(mu_);
    std::vector<std::string> out;
    for (const auto& [session, data] : chunks_)
      if (session == id) out.push_back(data);
    return out;
  }
  int updates() const {
    MutexLock lk(mu_);
    return updates_;
  }
  // Searches the joined text, so a match may span several chunks. output() takes the lock on each
  // poll, so a caller must not hold it.
  bool waitFor(const std::string& id, std::string_view text) const {
    return WaitUntil([&] { return output(id).find(text) != std::string::npos; });
  }

 private:
  mutable Mutex mu_;
  std::vector<std::pair<std::string, std::string>> chunks_ KYN_GUARDED_BY(mu_);
  int updates_ KYN_GUARDED_BY(mu_) = 0;
};

// A terminal whose output the test scripts; what reaches it is recorded.
struct fakeTerminal {
  // Guards the fields below once the terminal is running. Tests that read input, writes or sizes
  // directly take it themselves; folder is set before the backend exists and does not change
  // after.
  Mutex mu;
  std::condition_variable cv;
  // One entry feeds one or more reads, and a read does not join two entries, so a test chooses
  // exactly where a character is split.
  std::deque<std::string> output;
  bool ended = false;   // Read answers 0 once the output is drained
  bool failed = false;  // Read answers an error once the output is drained
  // Outranks the other states: a closed terminal answers an error even with output still queued.
  bool closed = false;
  std::string folder;
  std::string input;
  std::vector<std::pair<int, int>> sizes;
  int writes = 0;

  // The text must not be empty, since Read would then return 0 for it, which stands for the end of
  // the shell.
  void print(std::string s) {
    MutexLock lk(mu);
    output.push_back(std::move(s));
    cv.notify_all();
  }
  // Sets the flag for an orderly end or for a read error. Output queued earlier is still delivered
  // first, so a test can print and end at once.
  void end(bool withError = false) {
    MutexLock lk(mu);
    (withError ? failed : ended) = true;
    cv.notify_all();
  }
  bool isClosed() {
    MutexLock lk(mu);
    return closed;
  }
};

// Owned by the service, while the fakeTerminal behind it is shared with the test, which can
// therefore still ask isClosed() after the session is gone.
class fakeBackend final : public TerminalBackend {
 public:
  explicit fakeBackend(std::shared_ptr<fakeTerminal> t) : t_(std::move(t)) {}
  // Blocks like a real terminal until there is output, an end, a failure or a close, then answers
  // at most n bytes of the first entry.
  Result<size_t> Read(char* buf, size_t n) override {
    MutexLock lk(t_->mu);
    lk.Wait(t_->cv,
            [&]() KYN_REQUIRES(t_->mu) { return !t_->output.empty() || t_->ended || t_->failed || t_->closed; });
    if (t_->closed) return Fail("terminal closed");
    // Reached with nothing queued, the wait can only have ended through one of the two flags: a
    // failure becomes an error, an orderly end becomes 0 bytes.
    if (t_->output.empty()) {
      if (t_->failed) return Fail("read terminal: bad descriptor");
      return size_t{0};
    }
    std::string& front = t_->output.front();
    size_t take = std::min(n, front.size());
    std::memcpy(buf, front.data(), take);
    // What did not fit stays at the front for the next read: an entry of 4102 bytes read with n =
    // 4096 leaves 6.
    front.erase(0, take);
    if (front.empty()) t_->output.pop_front();
    return take;
  }
  Status Write(std::string_view data) override {
    MutexLock lk(t_->mu);
    // Counted apart from the text, because an empty write would leave input unchanged and go
    // unnoticed.
    ++t_->writes;
    t_->input += data;
    return Ok();
  }
  Status Resize(int columns, int rows) override {
    MutexLock lk(t_->mu);
    t_->sizes.emplace_back(columns, rows);
    return Ok();
  }
  // There is no process behind the fake, so there is nothing to wait for.
  bool Wait(std::chrono::nanoseconds) override { return true; }
  Status Close() override {
    MutexLock lk(t_->mu);
    // Set under the lock and then signalled, so a Read that is blocked wakes up and its thread can
    // be joined.
    t_->closed = true;
    t_->cv.notify_all();
    return Ok();
  }

 private:
  std::shared_ptr<fakeTerminal> t_;
};

// The callbacks capture the fixture, so a service must be destroyed before the members below.
// Services local to a test are, and so is one held by a derived fixture, whose members go before
// those of its base.
class TerminalServiceTest : public testing::AppEnvTest {
 protected:
  // A service whose terminals are fakes; `terminals` gets one per start.
  std::unique_ptr<TerminalService> fakeService(std::string workspace = "/work/demo") {
    TerminalServiceDeps deps = baseDeps(std::move(workspace));
    deps.launcher = [this](const std::string& folder, int columns,
                           int rows) -> Result<std::unique_ptr<TerminalBackend>> {
      // Checked at each start: a new terminal opens at the fixed first size, whatever the page
      // asks for later.
      EXPECT_EQ(columns, 120);
      EXPECT_EQ(rows, 32);
      auto t = std::make_shared<fakeTerminal>();
      t->folder = folder;
      // With one fake service per test, the terminal of session "terminal-1" is terminals[0], that
      // of "terminal-2" is terminals[1], and so on.
      terminals.push_back(t);
      return std::make_unique<fakeBackend>(t);
    };
    return std::make_unique<TerminalService>(std::move(deps));
  }

  TerminalServiceDeps baseDeps(std::string workspace) {
    TerminalServiceDeps deps;
    deps.output = [this](const std::string& id, const std::string& data) { events.output(id, data); };
    deps.shellUpdated = [this] { events.shellUpdated(); };
    deps.workspace = [workspace] { return workspace; };
    // Reads the member at each call, so a test can switch the language after the service is built.
    deps.language = [this] { return language; };
    return deps;
  }

  // An id without a card gives "(gone)", which matches no status a test waits for, so a vanished
  // session shows up as a failed wait.
  static std::string statusOf(const TerminalService& svc, const std::string& id) {
    for (const auto& card : svc.ListTerminalSessions().sessions)
      if (card.id == id) return card.status;
    return "(gone)";
  }
  static std::vector<std::string> ids(const TerminalState& state) {
    std::vector<std::string> out;
    for (const auto& card : state.sessions) out.push_back(card.id);
    return out;
  }

  recorder events;
  std::string language = "zh";
  std::vector<std::shared_ptr<fakeTerminal>> terminals;
};

// --- Sessions, numbering and the active one --------------------------------------------

TEST_F(TerminalServiceTest, CreateUsesTheWorkspaceAndNumbersSessionsWithoutReuse) {
  // The trailing slash stays in the folder and in cwd, while the title takes the last element,
  // "project".
  auto svc = fakeService("/home/me/project/");
  auto first = svc->CreateTerminalSession("");
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->sessions.size(), 1u);
  const TerminalSessionCard& card = first->sessions[0];
  EXPECT_EQ(card.id, "terminal-1");
  EXPECT_EQ(card.title, "project \u00b7 bash 1");
  EXPECT_EQ(card.cwd, "/home/me/project/");
  EXPECT_EQ(card.shell, "bash");
  EXPECT_EQ(card.status, "running");
  EXPECT_FALSE(card.createdAt.empty());
  EXPECT_EQ(first->activeSessionId, "terminal-1");
  ASSERT_TRUE(first->shell);
  // Compared as JSON, so the field names the page receives are checked along with the values.
  EXPECT_EQ(Json(*first->shell),
            (Json{{"available", true}, {"source", "posix"}, {"installing", false}, {"path", "/bin/bash"}}));
  EXPECT_EQ(terminals[0]->folder, "/home/me/project/");
  EXPECT_EQ(events.updates(), 1);

  // Surrounding blanks are trimmed from the folder before the launcher gets it.
  ASSERT_TRUE(svc->CreateTerminalSession("  /srv/other  "));
  ASSERT_TRUE(svc->CreateTerminalSession("/"));
  EXPECT_EQ(terminals[1]->folder, "/srv/other");
  // Frees number 2 in the middle. The next session is still "terminal-4", because numbers come
  // from a counter and not from the sessions that are open.
  ASSERT_TRUE(svc->CloseTerminalSession("terminal-2"));
  auto fourth = svc->CreateTerminalSession("");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(ids(*fourth), (std::vector<std::string>{"terminal-1", "terminal-3", "terminal-4"}));
  EXPECT_EQ(fourth->sessions[1].title, "bash 3");
  EXPECT_EQ(fourth->activeSessionId, "terminal-4");
}

TEST_F(TerminalServiceTest, Titles) {
  struct Case {
    std::string folder;
    int64_t n;
    std::string title;
  };
  // Blanks are trimmed around the whole path and around its last element: "/a/ spaced /" loses its
  // slash, leaves " spaced " and ends as "spaced". A folder without a usable last element gives
  // the number alone.
  for (const Case& c : std::vector<Case>{{"/home/me/repo", 1, "repo \u00b7 bash 1"},
                                         {"/home/me/repo//", 2, "repo \u00b7 bash 2"},
                                         {" relative/dir ", 3, "dir \u00b7 bash 3"},
                                         {"/", 4, "bash 4"},
                                         {"", 5, "bash 5"},
                                         {".", 6, "bash 6"},
                                         {"/a/ spaced /", 7, "spaced \u00b7 bash 7"}})
    EXPECT_EQ(formatTerminalSessionTitle(c.folder, c.n), c.title) << c.folder;
}

TEST_F(TerminalServiceTest, ClosingTheActiveSessionHandsOverToTheNewest) {
  auto svc = fakeService();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(svc->CreateTerminalSession(""));
  // Creation left "terminal-3" active; typing into "terminal-2" moves the active mark there.
  ASSERT_TRUE(svc->WriteTerminalInput("terminal-2", "ls\r"));
  EXPECT_EQ(svc->ListTerminalSessions().activeSessionId, "terminal-2");

  auto inactive = svc->CloseTerminalSession("terminal-1");  // not the active one
  ASSERT_TRUE(inactive);
  EXPECT_EQ(inactive->activeSessionId, "terminal-2");
  // "terminal-1" is already gone, so closing the active "terminal-2" leaves "terminal-3" to take
  // over.
  auto active = svc->CloseTerminalSession("terminal-2");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->activeSessionId, "terminal-3");
  EXPECT_TRUE(terminals[1]->isClosed());
  // The blanks around the id are trimmed before the lookup.
  auto last = svc->CloseTerminalSession(" terminal-3 ");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->sessions.empty());
  EXPECT_EQ(last->activeSessionId, "");
  // The dumped text pins what a value comparison would miss: the order of the keys, and an empty
  // list written as [] when no session is left.
  EXPECT_EQ(
      Json(*last).dump(),
      R"({"sessions":[],"activeSessionId":"","shell":{"available":true,"source":"posix","installing":false,"path":"/bin/bash"}})");
}

TEST_F(TerminalServiceTest, InputAndResizeReachTheTerminalAndOddCallsAreRefused) {
  auto svc = fakeService();
  ASSERT_TRUE(svc->CreateTerminalSession(""));
  // A blank, Ctrl-C and the cursor-up sequence: input goes through byte for byte, so unlike ids
  // and folders it must not be trimmed.
  ASSERT_TRUE(svc->WriteTerminalInput("terminal-1", " \x03\x1b[A"));
  ASSERT_TRUE(svc->WriteTerminalInput("terminal-1", ""));  // succeeds without a write
  ASSERT_TRUE(svc->ResizeTerminalSession("terminal-1", 90, 20));
  ASSERT_TRUE(svc->ResizeTerminalSession("terminal-1", 0, 20));  // ignored
  ASSERT_TRUE(svc->ResizeTerminalSession("terminal-1", 90, -1));
  {
    // The inner scope releases this lock before the session is closed below; the fake's Close
    // takes the same mutex and would otherwise deadlock.
    MutexLock lk(terminals[0]->mu);
    EXPECT_EQ(terminals[0]->input, " \x03\x1b[A");
    EXPECT_EQ(terminals[0]->writes, 1);
    // Just the one valid size arrived; a zero or negative dimension succeeds without reaching the
    // terminal.
    EXPECT_EQ(terminals[0]->sizes, (std::vector<std::pair<int, int>>{{90, 20}}));
  }

  struct Case {
    std::string what;
    Status result;
    std::string error;
  };
  // Closed before the table is built, because the calls run while the vector is initialised:
  // "resize, closed" must already find the id gone.
  ASSERT_TRUE(svc->CloseTerminalSession("terminal-1"));
  auto closeUnknown = svc->CloseTerminalSession("terminal-9");
  auto closeBlank = svc->CloseTerminalSession("  ");
  // The two close calls return a state on success, so they are reduced to a Status to fit the same
  // table as the others.
  std::vector<Case> cases = {
      {"write, never existed", svc->WriteTerminalInput("terminal-9", "x"), "file does not exist"},
      {"write, blank id", svc->WriteTerminalInput(" ", "x"), "terminal session id required"},
      {"resize, closed", svc->ResizeTerminalSession("terminal-1", 80, 24), "file does not exist"},
      {"resize, blank id", svc->ResizeTerminalSession("", 80, 24), "terminal session id required"},
      {"close, unknown", closeUnknown ? Ok() : Status(Fail(closeUnknown.error())), "file does not exist"},
      {"close, blank id", closeBlank ? Ok() : Status(Fail(closeBlank.error())), "terminal session id required"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().Message(), c.error) << c.what;
  }
  // The text alone could belong to another error, so the error's identity is checked too.
  EXPECT_TRUE(errors::Is(cases[0].result.error(), errTerminalSessionNotFound()));
}

TEST_F(TerminalServiceTest, NoFolderAndLauncherFailuresAreReported) {
  // Both the folder and the workspace are blank, so creation fails before the launcher runs;
  // terminals stays empty, as checked below.
  auto svc = fakeService("  ");
  auto zh = svc->CreateTerminalSession("");
  ASSERT_FALSE(zh);
  EXPECT_EQ(zh.error().Message(), "工作区路径不能为空");
  language = "en";
  auto en = svc->CreateTerminalSession(" ");
  ASSERT_FALSE(en);
  EXPECT_EQ(en.error().Message(), "workspace path is required");
  EXPECT_TRUE(terminals.empty());

  TerminalServiceDeps deps = baseDeps("/w");
  // The launcher's error must reach the caller unchanged and leave no session behind.
  deps.launcher = [](const std::string&, int, int) -> Result<std::unique_ptr<TerminalBackend>> {
    return Fail("bash not found in PATH");
  };
  TerminalService failing(std::move(deps));
  auto failed = failing.CreateTerminalSession("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "bash not found in PATH");
  EXPECT_TRUE(failing.ListTerminalSessions().sessions.empty());
  // Both services report to the same recorder, so this covers all three failed creations.
  EXPECT_EQ(events.updates(), 0);
}

// --- Output and the end of a shell -------------------------------------------------------

TEST_F(TerminalServiceTest, OutputIsCutOnlyAtWholeCharacters) {
  const std::string zhong = "\xE4\xB8\xAD";      // 中, three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  const std::string filler(4095, 'a');           // so the next character straddles a full buffer
  struct Case {
    std::string name;
    std::vector<std::string> reads;
    std::string want;
  };
  // In "3-byte split 1+2" the first read ends in E4 and the next begins with B8 AD, so E4 has to
  // be held back and joined. FF can begin no character, so it becomes U+FFFD at once. At the end
  // of the shell nothing can complete E4 B8, and each of the two bytes becomes its own U+FFFD.
  std::vector<Case> cases = {
      {"3-byte split 1+2", {"ab" + zhong.substr(0, 1), zhong.substr(1) + "c"}, "ab" + zhong + "c"},
      {"3-byte split 2+1", {zhong.substr(0, 2), zhong.substr(2) + zhong}, zhong + zhong},
      {"4-byte split 3+1", {"x" + smile.substr(0, 3), smile.substr(3)}, "x" + smile},
      {"one byte per read", {smile.substr(0, 1), smile.substr(1, 1), smile.substr(2, 1), smile.substr(3, 1)}, smile},
      {"across a full buffer", {filler + zhong + "tail"}, filler + zhong + "tail"},
      {"never-valid byte is not held back",
       {"a\xFF", "b"},
       "a\xEF\xBF\xBD"
       "b"},
      {"unfinished at the end", {"z" + zhong.substr(0, 2)}, "z\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  auto svc = fakeService();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto state = svc->CreateTerminalSession("");
    ASSERT_TRUE(state);
    // A new session becomes the active one, so the active id is the one just created.
    std::string id = state->activeSessionId;
    for (const auto& r : c.reads) terminals[i]->print(r);
    terminals[i]->end();
    // The status changes only after the output has been sent, including bytes held back until the
    // end, so the comparison below sees the complete text.
    ASSERT_TRUE(WaitUntil([&] { return statusOf(*svc, id) == "exited"; })) << c.name;
    EXPECT_EQ(events.output(id), c.want) << c.name;
    // Joined text could hide a bad cut, so each chunk is checked alone. A read that brings only
    // part of a character must not produce an empty event.
    for (const auto& chunk : events.chunks(id)) {
      EXPECT_TRUE(utf8::IsValid(chunk)) << c.name;
      EXPECT_FALSE(chunk.empty()) << c.name;
      EXPECT_LE(chunk.size(), 4096u) << c.name;
    }
  }
}

// --- Flow control toward the page ----------------------------------------------------------

// A program that prints without end. Each read checks that the page had room for it:
// what was sent and not acknowledged stays within the window.
struct flood {
  // The counters are atomic because the service's reading side and the test thread both use them.
  std::atomic<int64_t> sent{0};   // characters that reached the page
  std::atomic<int64_t> acked{0};  // characters the test acknowledged
  std::atomic<int> readsWithoutRoom{0};
  std::atomic<bool> closed{false};
};

// Its Read does not block, so the only thing that can slow the service down is the window of
// unacknowledged output.
class floodBackend final : public TerminalBackend {
 public:
  explicit floodBackend(std::shared_ptr<flood> f) : f_(std::move(f)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (f_->closed) return Fail("terminal closed");
    // Counts the breach instead of failing here, so the test can check the total at its end. The
    // last read allowed begins with at least one unit of room.
    if (f_->sent - f_->acked >= kTerminalOutputWindow) ++f_->readsWithoutRoom;
    // Three-byte characters, one UTF-16 unit each: the window counts characters, not bytes.
    size_t take = n - n % 3;
    for (size_t i = 0; i < take; i += 3) std::memcpy(buf + i, "\xE4\xB8\xAD", 3);
    // With a 4096-byte buffer this is 4095 bytes but only 1365 units. After 96 reads 131040 units
    // are out, still under 131072, so a 97th is allowed and brings 132405.
    return take;
  }
  Status Write(std::string_view) override { return Ok(); }
  Status Resize(int, int) override { return Ok(); }
  bool Wait(std::chrono::nanoseconds) override { return true; }
  Status Close() override {
    // A flag is enough, with no wake-up, because Read does not wait for anything.
    f_->closed = true;
    return Ok();
  }

 private:
  std::shared_ptr<flood> f_;
};

TEST_F(TerminalServiceTest, AFloodingTerminalWaitsForThePageToAcknowledge) {
  auto f = std::make_shared<flood>();
  TerminalServiceDeps deps = baseDeps("/work/demo");
  // Replaces the recorder: only the amount matters here, counted in the same units as the window.
  deps.output = [f](const std::string&, const std::string& data) { f->sent += utf16Length(data); };
  deps.launcher = [f](const std::string&, int, int) -> Result<std::unique_ptr<TerminalBackend>> {
    return std::make_unique<floodBackend>(f);
  };
  TerminalService svc(std::move(deps));
  auto state = svc.CreateTerminalSession("");
  ASSERT_TRUE(state);
  const std::string id = state->activeSessionId;

  // The page writes and acknowledges in steps; the shell's output is read only while
  // the page has room, however much is waiting.
  for (int step = 1; step <= 8; ++step) {
    // Each step begins with a full window, so the reader is waiting and the acknowledgement below
    // is what sets it going again.
    ASSERT_TRUE(WaitUntil([&] { return f->sent - f->acked >= kTerminalOutputWindow; })) << step;
    int64_t chunk = kTerminalOutputWindow / 4;
    // Raised before the service is told, since it may read again as soon as the call is made. In
    // the other order such a read would see the old figure and be counted as one without room.
    f->acked += chunk;
    ASSERT_TRUE(svc.AckTerminalOutput(id, chunk));
  }
  ASSERT_TRUE(WaitUntil([&] { return f->sent - f->acked >= kTerminalOutputWindow; }));
  EXPECT_EQ(f->readsWithoutRoom, 0);
  // The window is checked before a read and not after it, so it may be exceeded, but by less than
  // one buffer.
  EXPECT_LT(f->sent - f->acked, kTerminalOutputWindow + 4096);

  // A page that reloaded has nothing of what was sent before: it starts afresh.
  int64_t before = f->sent;
  f->acked = f->sent.load();
  ASSERT_TRUE(svc.AttachTerminalOutput(id));
  // A whole further window goes out without any acknowledgement, which shows that the attach
  // cleared the old debt.
  ASSERT_TRUE(WaitUntil([&] { return f->sent - before >= kTerminalOutputWindow; }));
  EXPECT_EQ(f->readsWithoutRoom, 0);

  // Closing a terminal that waits for the page ends at once.
  EXPECT_FALSE(svc.AckTerminalOutput("terminal-9", 10));
  ASSERT_TRUE(svc.CloseTerminalSession(id));
  EXPECT_FALSE(svc.AckTerminalOutput(id, 10));
}

TEST(TerminalOutput, LengthsAreCountedAsThePageCountsThem) {
  EXPECT_EQ(utf16Length(""), 0);
  EXPECT_EQ(utf16Length("ab\r\n"), 4);
  // The byte lengths would be 6 here and 5 on the next line; characters above U+FFFF count as two
  // units.
  EXPECT_EQ(utf16Length("\xE4\xB8\xAD\xE6\x96\x87"), 2);  // 中文
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80x"), 3);         // a surrogate pair and x
}

TEST_F(TerminalServiceTest, TheEndOfAShellIsExitedOrFailedAndTheTabStays) {
  auto svc = fakeService();
  ASSERT_TRUE(svc->CreateTerminalSession(""));
  ASSERT_TRUE(svc->CreateTerminalSession(""));
  ASSERT_TRUE(svc->CreateTerminalSession(""));
  // Taken after the three creations, which raise updates of their own.
  int before = events.updates();
  terminals[0]->print("bye\r\n");
  terminals[0]->end();
  terminals[1]->end(/*withError=*/true);
  ASSERT_TRUE(WaitUntil([&] { return statusOf(*svc, "terminal-1") == "exited"; }));
  ASSERT_TRUE(WaitUntil([&] { return statusOf(*svc, "terminal-2") == "failed"; }));
  EXPECT_EQ(statusOf(*svc, "terminal-3"), "running");
  EXPECT_EQ(events.output("terminal-1"), "bye\r\n");
  // Polled separately, because the update may follow a moment after the new status can be seen.
  // One is expected for each of the two shells that ended.
  EXPECT_TRUE(WaitUntil([&] { return events.updates() == before + 2; }));

  // Close-all ends the rest quietly.
  int beforeClose = events.updates();
  // One shell is still running and two have ended with their tabs open; all three terminals are
  // closed, and no update is raised for any of them.
  svc->Close();
  EXPECT_TRUE(svc->ListTerminalSessions().sessions.empty());
  for (const auto& t : terminals) EXPECT_TRUE(t->isClosed());
  EXPECT_EQ(events.updates(), beforeClose);
}

// --- A real login shell ------------------------------------------------------------------

class RealBashTest : public TerminalServiceTest {
 protected:
  void SetUp() override {
    // Runs first because the home and work folders used below come from the base fixture. The
    // profile has to be on disk before the shell starts, since a login shell reads it once at
    // startup.
    TerminalServiceTest::SetUp();
    std::ofstream(home() + "/.bash_profile") << "export KYN_PROFILE_READ=yes\nPS1='$ '\n";
    TerminalServiceDeps deps = baseDeps(work());
    // A short grace: the jobs here that ignore the hang-up need not keep the test waiting.
    deps.launcher = [](const std::string& folder, int columns, int rows) {
      return startBridgeTerminalBackend(folder, columns, rows, 200ms);
    };
    svc = std::make_unique<TerminalService>(std::move(deps));
    auto state = svc->CreateTerminalSession("");
    ASSERT_TRUE(state) << state.error().Message();
    id = state->activeSessionId;
  }
  // Runs a command line; the marker is split in the command so only its output matches.
  std::string run(const std::string& command) {
    // The terminal echoes the typed line, which holds do''ne-1 and so does not match; bash joins
    // the quoted parts and prints done-1. The counter makes each marker new, so an earlier command
    // cannot satisfy the wait.
    std::string marker = "done-" + std::to_string(++runs_);
    EXPECT_TRUE(svc->WriteTerminalInput(id, command + "; echo do''ne-" + std::to_string(runs_) + "\r"));
    EXPECT_TRUE(events.waitFor(id, marker)) << events.output(id);
    std::string out = events.output(id);
    // This is everything the session has printed so far, up to the newest marker, and not just
    // this command's output. Callers must look for the last match or for a text that cannot have
    // appeared earlier.
    return out.substr(0, out.rfind(marker));
  }
  pid_t shellPid() { return pidFrom("echo pid=$$.", "pid="); }
  // A job in the background: one that ends with the hang-up, or one that ignores it.
  pid_t backgroundJob(bool ignoresHangUp) {
    // An ignored signal stays ignored across exec, so the sleep inherits the trap, and exec keeps
    // the process id that $! reports.
    return pidFrom(ignoresHangUp ? "(trap '' HUP; exec sleep 301) & echo job=$!." : "sleep 300 & echo job=$!.", "job=");
  }
  pid_t pidFrom(const std::string& command, const std::string& label) {
    std::string out = run(command);
    // The last match is the printed value; earlier ones are the echoed command, as in "job=$!.",
    // or older jobs. The dot after the number stops the conversion there.
    auto at = out.rfind(label);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(out.substr(at + label.size())));
  }
  // Running, and not a zombie left for its parent to collect.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads like "4242 (sleep) S 17 ...", with the state two places after the closing
    // parenthesis. The last one is taken because a process name may contain parentheses. A process
    // that is gone gives empty text and counts as not running.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  std::unique_ptr<TerminalService> svc;
  std::string id;

 private:
  int runs_ = 0;
};

TEST_F(RealBashTest, LoginShellWithTermInTheWorkspaceAtItsSizeUntilResized) {
  // The echoed command contains the variable names, not their values, so only the printed line can
  // match. stty prints rows before columns, hence "32 120" for 120 columns by 32 rows.
  std::string out = run("echo \"term=$TERM chere=$CHERE_INVOKING profile=$KYN_PROFILE_READ dir=$PWD\"; stty size");
  EXPECT_NE(out.find("term=xterm-256color chere=1 profile=yes dir=" + work()), std::string::npos) << out;
  EXPECT_NE(out.find("32 120"), std::string::npos) << out;

  ASSERT_TRUE(svc->ResizeTerminalSession(id, 100, 40));
  out = run("stty size");
  EXPECT_NE(out.find("40 100"), std::string::npos) << out;
}

TEST_F(RealBashTest, ExitEndsTheSessionAsExitedWithinTwoSeconds) {
  // Waits until the shell has started and answered, so the two seconds below measure the exit and
  // not the startup.
  run("true");
  int before = events.updates();
  ASSERT_TRUE(svc->WriteTerminalInput(id, "exit\r"));
  EXPECT_TRUE(WaitUntil([&] { return statusOf(*svc, id) == "exited"; }, 2s)) << statusOf(*svc, id);
  EXPECT_TRUE(WaitUntil([&] { return events.updates() > before; }));
  EXPECT_EQ(svc->ListTerminalSessions().sessions.size(), 1u);  // the tab stays until closed
  // The session is still listed, so the error is that of the ended terminal and not the not-found
  // one.
  auto late = svc->WriteTerminalInput(id, "echo late\r");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "write terminal: Input/output error");
}

TEST_F(RealBashTest, ClosingKillsAShellThatIgnoresHangUp) {
  run("trap '' HUP");
  pid_t pid = shellPid();
  ASSERT_GT(pid, 0);
  // Busy, it never reads the hung-up terminal either: only the kill ends it.
  ASSERT_TRUE(svc->WriteTerminalInput(id, "while :; do :; done\r"));
  auto closed = svc->CloseTerminalSession(id);
  ASSERT_TRUE(closed) << closed.error().Message();
  EXPECT_TRUE(closed->sessions.empty());
  EXPECT_TRUE(WaitUntil([&] { return !running(pid); }));
}

TEST_F(RealBashTest, ChineseOutputArrivesIntactWhateverTheReadsCut) {
  // 3000 characters of 3 bytes each: reads of 4096 bytes cannot all end on a boundary.
  std::string out =
      run("for i in $(seq 1 100); do printf '中文终端输出测试中文终端输出测试中文终端输出测试中文'; done; echo");
  std::string line;
  for (int i = 0; i < 100; ++i) line += "中文终端输出测试中文终端输出测试中文终端输出测试中文";
  // The echoed command holds the phrase once; only the output repeats it a hundred times without a
  // break.
  EXPECT_NE(out.find(line), std::string::npos);
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
}

// Closing a terminal leaves none of its processes: the shell, jobs in the background
// and a job that ignores the hang-up, which gets the grace and then the kill.
TEST_F(RealBashTest, ClosingEndsEveryProcessStartedInTheTerminal) {
  std::vector<pid_t> pids = {shellPid(), backgroundJob(false), backgroundJob(true)};
  // Without this check a job that failed to start would pass as one that was ended.
  for (pid_t pid : pids) ASSERT_TRUE(pid > 0 && running(pid)) << pid;
  auto closed = svc->CloseTerminalSession(id);
  ASSERT_TRUE(closed) << closed.error().Message();
  for (pid_t pid : pids) EXPECT_TRUE(WaitUntil([&] { return !running(pid); })) << pid;
}

// Quitting the application does the same for every terminal at once.
TEST_F(RealBashTest, CloseAllEndsEveryShellAndItsJobs) {
  ASSERT_TRUE(svc->CreateTerminalSession(""));
  std::vector<pid_t> pids = {shellPid(), backgroundJob(false), backgroundJob(true)};
  // run() types into the session named by id, so changing it sends the next three commands to the
  // second shell. The first three went to "terminal-1", the session made in SetUp.
  id = "terminal-2";
  for (pid_t pid : {shellPid(), backgroundJob(false), backgroundJob(true)}) pids.push_back(pid);
  svc->Close();
  EXPECT_TRUE(svc->ListTerminalSessions().sessions.empty());
  for (pid_t pid : pids) EXPECT_TRUE(WaitUntil([&] { return !running(pid); })) << pid;
}

// What the process holds: its threads, its open descriptors and its live children.
struct Holdings {
  size_t threads = 0, descriptors = 0, children = 0;
  bool operator==(const Holdings&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Holdings& h) {
  return os << h.threads << " threads, " << h.descriptors << " descriptors, " << h.children << " children";
}
Holdings holdings() {
  namespace fs = std::filesystem;
  // An unreadable directory counts as 0. Listing /proc/self/fd opens a descriptor that is counted
  // itself, but it is there in each measurement and cancels out.
  auto count = [](const char* dir) {
    std::error_code ec;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
  };
  Holdings h{count("/proc/self/task"), count("/proc/self/fd"), 0};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    // Skips processes that ended during the scan, whose stat is empty, and zombies. The parent's
    // id follows the state, so in "4242 (bash) S 17" it begins four places after the parenthesis.
    if (close == std::string::npos || close + 4 >= text.size() || text[close + 2] == 'Z') continue;
    if (std::stol(text.substr(close + 4)) == ::getpid()) ++h.children;
  }
  return h;
}

// Terminals with jobs running and one flooding its output that the page never
// acknowledges, then many more opened and closed at once: once every one is closed,
// no thread, descriptor or process of theirs is left.
TEST_F(RealBashTest, TerminalsOpenedAndClosedAfterAFloodLeaveNothing) {
  // The session from SetUp is closed first, so the baseline is taken with no terminal open.
  ASSERT_TRUE(svc->CloseTerminalSession(id));
  const Holdings before = holdings();

  auto jobs = svc->CreateTerminalSession("");
  ASSERT_TRUE(jobs);
  id = jobs->activeSessionId;
  std::vector<pid_t> pids = {shellPid(), backgroundJob(false), backgroundJob(true)};
  auto flood = svc->CreateTerminalSession("");
  ASSERT_TRUE(flood);
  std::string floodID = flood->activeSessionId;
  ASSERT_TRUE(svc->WriteTerminalInput(floodID, "yes\r"));
  // The recorder does not acknowledge anything, so from here on the flooding terminal stays
  // blocked on a full window while the others come and go.
  ASSERT_TRUE(WaitUntil([&] { return utf16Length(events.output(floodID)) >= kTerminalOutputWindow; }));

  // Repeated so that even one thread or descriptor lost per terminal would add up to a clear
  // difference.
  for (int i = 0; i < 200; ++i) {
    auto opened = svc->CreateTerminalSession("");
    ASSERT_TRUE(opened) << opened.error().Message();
    ASSERT_TRUE(svc->CloseTerminalSession(opened->activeSessionId));
  }
  ASSERT_TRUE(svc->CloseTerminalSession(floodID));
  ASSERT_TRUE(svc->CloseTerminalSession(id));
  for (pid_t pid : pids) EXPECT_TRUE(WaitUntil([&] { return !running(pid); })) << pid;
  // Requires equality, so a count below the baseline fails as well as one above it.
  EXPECT_TRUE(WaitUntil([&] { return holdings() == before; })) << holdings() << " after, " << before << " before";
}

}  // namespace
}  // namespace kyn::app
