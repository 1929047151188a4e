/*
 * Checks the store on real files in temporary directories, largely by what stands on disk
 * afterwards. The tests follow a store's life: resolving its path, opening it apart from
 * kyn-core's directories, saving, loading, listing and locking. Sessions come from one helper that
 * gives equal values for equal ids, so a loaded one can be compared with a freshly built one.
 * Several tests put a foreign or broken file where a session belongs and fix the error that comes
 * back.
 */
#include "team/bin/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "team/bin/test_support.h"
#include "team/core/session_json.h"

namespace kyn::team::store {
namespace {

namespace fs = std::filesystem;
using kyn::testing::TempDir;
using testing::modeOf;
using testing::ScopedEnv;

constexpr const char* kIdA = "0b7e1a3c-4d5f-4a6b-8c9d-0e1f2a3b4c5d";
constexpr const char* kIdB = "1c8f2b4d-5e6a-4b7c-9d0e-1f2a3b4c5d6e";

// The id need not be a UUID: New accepts other text too, and the test of refused saves needs that
// to reach the store's own id check.
core::TeamSession session(const std::string& id) {
  auto s = core::TeamSession::New(id, "task", core::Role::examples());
  EXPECT_TRUE(s.has_value());
  return *s;
}

// Keeps the developer's own kyn-core directories out of the way.
class StoreTest : public ::testing::Test {
 protected:
  // HOME moves into the temporary directory, so open compares against home/.kyn there; the default
  // store lies beside home and is accepted.
  void SetUp() override {
    env_.set("HOME", tmp_ / "home");
    env_.set("KYN_CORE_STORE_DIR", std::nullopt);
    env_.set("KYN_STORE_DIR", std::nullopt);
  }
  Store open(const std::string& name = "store") {
    auto s = Store::open(tmp_ / name);
    EXPECT_TRUE(s.has_value()) << s.error().Message();
    return *s;
  }
  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(StoreTest, ResolvedPath) {
  std::string real = fs::canonical(tmp_.path()).string();
  fs::create_directories(tmp_ / "a/b");
  fs::create_symlink(tmp_ / "a/b", tmp_ / "link");
  fs::create_symlink(tmp_ / "nowhere", tmp_ / "dangling");
  struct Case {
    std::string in, want;
  };
  // Existing prefixes are resolved one component at a time: link/new/x turns into a/b at link and
  // then has new and x appended as they stand. A dangling link fails stat and keeps its own name,
  // and ".." at the root stays at the root.
  const std::vector<Case> cases = {
      {tmp_ / "a/./b//", real + "/a/b"},
      {tmp_ / "a/b/../b/c", real + "/a/b/c"},
      {tmp_ / "link/new/x", real + "/a/b/new/x"},
      // ".." after a link leaves the link's target.
      {tmp_ / "link/../sibling", real + "/a/sibling"},
      {tmp_ / "dangling/x", real + "/dangling/x"},
      {"/../../" + real.substr(1), real},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto got = resolved_path(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A relative path is taken from the current directory.
  auto cwd = fs::current_path();
  fs::current_path(tmp_ / "a");
  auto rel = resolved_path("b/../c");
  // Set back before the assertions, since a failed ASSERT returns at once and would leave later
  // tests in the temporary directory.
  fs::current_path(cwd);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(*rel, real + "/a/c");
}

TEST_F(StoreTest, OpenRefusesKynCoreDirectories) {
  fs::create_directories(tmp_ / "core");
  fs::create_symlink(tmp_ / "core", tmp_ / "core-link");
  struct Case {
    const char* name;
    std::string store;
    std::optional<std::string> coreDir, storeDir;
    bool refused;
  };
  // The check compares whole components in both directions: home/.kyn-team shares only leading
  // letters with home/.kyn and is allowed, while home is refused because it would contain
  // home/.kyn. The path core-link/x becomes core/x before the comparison.
  const std::vector<Case> cases = {
      {"below home .kyn", tmp_ / "home/.kyn/team", {}, {}, true},
      {"home .kyn itself", tmp_ / "home/.kyn", {}, {}, true},
      {"containing home .kyn", tmp_ / "home", {}, {}, true},
      {"beside home .kyn", tmp_ / "home/.kyn-team", {}, {}, false},
      {"equal to KYN_STORE_DIR", tmp_ / "core", {}, tmp_ / "core", true},
      {"through a link", tmp_ / "core-link/x", tmp_ / "core", {}, true},
      {"containing KYN_CORE_STORE_DIR", tmp_.path(), tmp_ / "core", {}, true},
      {"empty KYN_STORE_DIR ignored", tmp_ / "store", {}, std::string(), false},
      {"relative store", "relative-store", {}, {}, false},
  };
  auto cwd = fs::current_path();
  // Two cases depend on this directory: the relative store is made in it, and an empty
  // KYN_STORE_DIR taken as a path would mean this directory, which contains the store and would
  // get it refused.
  fs::current_path(tmp_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("KYN_CORE_STORE_DIR", c.coreDir);
    env.set("KYN_STORE_DIR", c.storeDir);
    bool existed = fs::exists(c.store);
    auto s = Store::open(c.store);
    EXPECT_EQ(!s.has_value(), c.refused);
    if (!s) {
      EXPECT_EQ(s.error().Message(), "team/core store directories must be separate");
      EXPECT_EQ(fs::exists(c.store), existed) << "a refused store is not created";
    } else {
      EXPECT_EQ(s->root(), fs::canonical(c.store).string());
    }
  }
  fs::current_path(cwd);
}

TEST_F(StoreTest, OpenCreatesAndTightensDirectory) {
  fs::create_directories(tmp_ / "wide");
  ::chmod((tmp_ / "wide").c_str(), 0755);
  Store wide = open("wide");
  EXPECT_EQ(modeOf(wide.root()), 0700u);
  Store deep = open("x/y/z");
  EXPECT_EQ(modeOf(deep.root()), 0700u);
  std::ofstream(tmp_ / "file") << "x";
  // The chmod in open would accept a plain file, so the refusal has to come from MakeDirs before
  // it.
  EXPECT_FALSE(Store::open(tmp_ / "file").has_value());
}

TEST_F(StoreTest, SaveWritesPrivateCompleteFile) {
  Store store = open();
  auto s = session(kIdA);
  ASSERT_TRUE(store.save(s));
  std::string path = store.root() + "/" + kIdA + ".json";
  EXPECT_EQ(modeOf(path), 0600u);
  auto text = ReadFile(path);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, core::WriteSessionFile(s));
  EXPECT_NE(text->back(), '\n');
  for (const auto& e : fs::directory_iterator(store.root())) {
    EXPECT_EQ(e.path().filename().string(), std::string(kIdA) + ".json") << "no temporary file remains";
  }
  // A later save replaces the content.
  ASSERT_TRUE(s.pause());
  ASSERT_TRUE(store.save(s));
  auto back = store.load(kIdA);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->phase, core::Phase::paused);
}

// Neither an older session file nor a temporary file left by a failed save passes
// its mode on: a session is private however the files around it were made.
TEST_F(StoreTest, SaveMakesSessionPrivateWhateverModeOlderFilesHad) {
  struct Case {
    std::string name;
    std::string file;  // the older file, beside the session's name
    mode_t mode;
  };
  for (const auto& c : std::vector<Case>{{"older session file", ".json", 0644},
                                         {"world-writable session file", ".json", 0666},
                                         {"leftover temporary file", ".tmp", 0644}}) {
    SCOPED_TRACE(c.name);
    // Every case gets its own directory. The mode is written in decimal, 0644 as 420 and 0666 as
    // 438, and the suffix keeps the two 0644 cases apart: store-420.json and store-420.tmp.
    Store store = open("store-" + std::to_string(c.mode) + c.file);
    std::string older = store.root() + "/" + kIdA + c.file;
    std::ofstream(older) << "stale";
    ::chmod(older.c_str(), c.mode);
    // An old .json is replaced whole by the rename, but an old .tmp is opened again, and open
    // applies its mode argument only to files it creates. There the 0600 comes from fchmod.
    ASSERT_TRUE(store.save(session(kIdA)));
    std::string path = store.root() + "/" + kIdA + ".json";
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(*ReadFile(path), core::WriteSessionFile(session(kIdA)));
    EXPECT_FALSE(fs::exists(store.root() + "/" + kIdA + ".tmp"));
  }
}

// A save that cannot put the new file in place reports it, leaves what stands at
// the target and keeps its temporary file for inspection.
TEST_F(StoreTest, SaveThatCannotReplaceTheTargetFails) {
  Store store = open();
  std::string blocked = store.root() + "/" + kIdB + ".json";
  // A rename cannot put a plain file in a directory's place, so save fails after the temporary
  // file is complete.
  fs::create_directories(blocked + "/child");
  ASSERT_FALSE(store.save(session(kIdB)));
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_TRUE(fs::exists(store.root() + "/" + kIdB + ".tmp"));
}

TEST_F(StoreTest, SaveRefusesInvalidSessionsWithoutWriting) {
  Store store = open();
  auto bad = session(kIdA);
  // Outside the three example roles, so validate fails before any file is opened. The second
  // session passes validate and is stopped by the UUID check, also ahead of the first open.
  bad.next = 7;
  auto st = store.save(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid role cursor");
  auto notUuid = session("not-a-uuid");
  st = store.save(notUuid);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid team id");
  EXPECT_TRUE(fs::is_empty(store.root()));
}

TEST_F(StoreTest, LoadChecksIds) {
  Store store = open();
  ASSERT_TRUE(store.save(session(kIdA)));
  // A copy of A's session under B's name.
  fs::copy_file(store.root() + "/" + kIdA + ".json", store.root() + "/" + kIdB + ".json");
  std::string upper = kIdA;
  upper = AsciiUpper(upper);

  struct Case {
    std::string id, want;  // want: message, or a prefix ending in "*"
  };
  // Text that is no UUID is refused before a path is built, so the "../" form never reaches the
  // file system. The upper-case and braced forms count as UUIDs but go into the file name as
  // given, where no file matches.
  const std::vector<Case> cases = {
      {"../" + std::string(kIdA), "invalid team id"},
      {"nope", "invalid team id"},
      {kIdB, "team id mismatch"},
      {upper, "*No such file or directory"},
      {"{" + std::string(kIdA) + "}", "*No such file or directory"},
  };
  for (const auto& c : cases) {
    auto s = store.load(c.id);
    ASSERT_FALSE(s.has_value()) << c.id;
    // A leading star asks only that the message end in the rest, so the part before the system's
    // text is not compared.
    if (c.want.front() == '*') {
      EXPECT_TRUE(s.error().Message().ends_with(c.want.substr(1))) << s.error().Message();
    } else {
      EXPECT_EQ(s.error().Message(), c.want);
    }
  }
  auto ok = store.load(kIdA);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, session(kIdA));

  // Validation and reading errors come through unchanged.
  std::ofstream(store.root() + "/" + kIdB + ".json", std::ios::trunc)
      << R"({"version":2,"id":")" << kIdB << R"(","task":"t","roles":[],"phase":"quit","next":0,"events":[]})";
  EXPECT_EQ(store.load(kIdB).error().Message(), "unsupported team store version");
  std::ofstream(store.root() + "/" + kIdB + ".json", std::ios::trunc) << "{";
  EXPECT_EQ(store.load(kIdB).error().Message(), "EOF while parsing an object at line 1 column 1");
}

TEST_F(StoreTest, ListSortsAndIgnoresOtherFiles) {
  Store store = open();
  auto empty = store.list();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(store.save(session(kIdB)));
  ASSERT_TRUE(store.save(session(kIdA)));
  auto lock = store.lock("session.lock");
  ASSERT_TRUE(lock.has_value());
  // Each holds junk that would fail the whole list if it were loaded. The name .json counts as
  // hidden and without an extension, and y.json.bak has the extension bak.
  for (const char* name : {"daemon.lock", "x.tmp", "core.sock", ".json", "README", "y.json.bak"})
    std::ofstream(store.root() + "/" + name) << "junk";
  auto all = store.list();
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, kIdA);
  EXPECT_EQ((*all)[1].id, kIdB);
}

TEST_F(StoreTest, ListFailsOnAnyBadSessionFile) {
  struct Case {
    std::string name, content, want;
  };
  // Names are checked before contents are read, so the {} in notes.json is never parsed, and the
  // name that is not valid UTF-8 fails even before the id check.
  const std::vector<Case> cases = {
      {"notes.json", "{}", "invalid team id"},
      {std::string(kIdB) + ".json", "", "team id mismatch"},  // content: A's session
      {"\xff\xfe.json", "{}", "invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    TempDir dir;
    auto store = Store::open(dir / "store");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->save(session(kIdA)));
    std::string content = c.content.empty() ? core::WriteSessionFile(session(kIdA)) : c.content;
    std::ofstream(store->root() + "/" + c.name) << content;
    auto all = store->list();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().Message(), c.want);
  }
}

TEST_F(StoreTest, OnlyRegularFilesAreRead) {
  // Each stands in place of B's session; none may block or be read.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  // An ordinary blocking open of a FIFO without a writer would hang the test. The link is followed
  // and its target judged, so it gives the same message as the FIFO itself.
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a fifo",
       [&](const std::string& p) {
         ASSERT_EQ(::mkfifo((tmp_ / "elsewhere.fifo").c_str(), 0600), 0);
         fs::create_symlink(tmp_ / "elsewhere.fifo", p);
       }},
      {"directory", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = Store::open(dir / "store");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->save(session(kIdA)));
    std::string path = store->root() + "/" + kIdB + ".json";
    c.make(path);
    auto one = store->load(kIdB);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().Message(), "open " + path + ": not a regular file");
    auto all = store->list();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().Message(), "open " + path + ": not a regular file");
    EXPECT_TRUE(store->load(kIdA).has_value());
    fs::remove(tmp_ / "elsewhere.fifo");
  }
}

TEST_F(StoreTest, LocksAreExclusiveAndIndependent) {
  Store store = open();
  auto first = store.lock("session.lock");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(modeOf(store.root() + "/session.lock"), 0600u);
  // Each call of lock opens the file anew, and flock belongs to the open file description, so a
  // second lock conflicts even within one process.
  auto second = store.lock("session.lock");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "another kyn-team operation owns this store");
  EXPECT_EQ(second.error().Message(),
            "another kyn-team operation owns this store: " + std::string(std::strerror(EWOULDBLOCK)));
  auto daemon = store.lock("daemon.lock");
  EXPECT_TRUE(daemon.has_value()) << "the daemon lock is independent";
  *first = Lock();  // released
  // Assigning an empty Lock closed the descriptor and so freed the lock; the file stays in place
  // for the next holder.
  EXPECT_TRUE(store.lock("session.lock").has_value());
  EXPECT_TRUE(fs::exists(store.root() + "/session.lock"));
}

}  // namespace
}  // namespace kyn::team::store
