#pragma once
// kyn-core's answers to reads, kept until something that can change them happens. Each
// read belongs to one group (what it is about); each request that changes something,
// and each event kyn-core sends, drops the groups it can move and keeps the rest, so a
// session's save does not cost the models, nor a turn the extensions. A setting told
// again with nothing between changes nothing; one that only we set (the workspace in
// use, the current session, a session's messages and title) is then not sent at all.
// Git answers have no event to drop them when a terminal checks out a branch, so they
// also age out. A read that an invalidation overtook while it was on its way is not
// kept, and a read asked for while the same one is on its way waits for that answer
// instead of asking again. A read asked for while one of our own changes that drops it
// is on its way waits for that change to be answered: sent before, it would be thrown
// away, and asked for again by the next load.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "jsonrpc/message.h"

namespace kyn::adapter {

class ReadCache {
 public:
  // What a kept answer is about.
  enum Group : unsigned {
    Config = 1u << 0,       // modes
    Models = 1u << 1,       // models and their connections
    Extensions = 1u << 2,   // tool servers, language servers, skills, plugins
    Workspaces = 1u << 3,   // the known workspaces
    Sessions = 1u << 4,     // the state snapshot and a workspace's current session
    Context = 1u << 5,      // the current session's context
    Turn = 1u << 6,         // what a turn's work moves: usage, tasks, plan
    Git = 1u << 7,          // a workspace's repository
    Permissions = 1u << 8,  // approvals asked for and the permission state
    Named = 1u << 9,        // what one session, named in the read, is set to: its model and its goal
    Settings = 1u << 10,    // kyn-core's settings record
    Listed = 1u << 11,      // a workspace's session list
    Default = 1u << 12,     // kyn-core's default workspace, a folder its configuration names
    Work = 1u << 13,        // what a turn's work moves beyond its session: memory, captures, file versions, diagnostics
  };
  using Groups = unsigned;
  static constexpr Groups kAll = 0x3fff;

  enum class Kind {
    Kept,    // a read whose answer is kept
    Passed,  // asked afresh each time and changes nothing (a subscription, a derivation, a probe)
    Change,  // changes what `drops` names
  };
  // What kyn-core was told that a change makes unknown, by family.
  enum Told : unsigned {
    Workspace = 1u << 0,  // the workspace in use
    Modes = 1u << 1,      // approval, sandbox and reasoning modes; the remembered workspace
    Current = 1u << 2,    // the current session
    Saved = 1u << 3,      // a session's messages and title as last saved
  };
  using Tolds = unsigned;
  static constexpr Tolds kAllTold = 0xf;
  struct Rule {
    Kind kind = Kind::Change;
    Groups groups = kAll;      // Kept: its own group; Change: the groups it drops
    std::string_view setting;  // a change that sets one value, recognised when repeated
    Tolds forgets = kAllTold;  // Change: what it makes unknown
    bool unsent = false;       // a repeat of the setting is answered here, not sent
    // Change: the read whose answer it writes back whole; written back unchanged, it moves nothing.
    std::string_view readBack;
  };
  // `params` only tells the reads of a method that also writes from its writes.
  static Rule Classify(std::string_view method, std::string_view params = {});
  // What an event kyn-core reports can change, by its type.
  static Rule ClassifyEvent(std::string_view type);
  // What rewriting a settings document kyn-core reads from `before` to `after` (its
  // bytes; empty for a file that was not there) can change, by the keys that differ.
  static Rule ClassifyDocumentChange(std::string_view before, std::string_view after);

  explicit ReadCache(const Clock& clock = Clock::Real(),
                     std::chrono::milliseconds gitLifetime = std::chrono::milliseconds(1000));

  // The same answer, still on its way, shared by whoever asked for it meanwhile.
  struct Flight;
  // What a read has to hand back when it ends, taken before it is sent.
  struct Ticket {
    std::string key;
    Group group = Config;
    uint64_t epoch = 0;
    std::shared_ptr<Flight> lead;    // this read asks kyn-core; Store or Abandon ends it
    std::shared_ptr<Flight> follow;  // another read of the same is on its way: Await it
  };
  // kyn-core's answer to a read: its result, or its refusal (a git read of a folder
  // that is no repository is refused until one is made there).
  using Answer = Result<jsonrpc::RawMessage>;
  // The kept answer, or a ticket: lead (ask, then Store/Abandon) or follow (Await).
  std::optional<Answer> Find(std::string_view method, const std::string& params, uint64_t generation, Ticket& ticket);
  // Keeps kyn-core's answer; a refusal only where it says something about the
  // repository (any other may be passing). Whoever waits on the read gets it.
  void Store(Ticket& ticket, const Answer& answer);
  // The lead read failed on its way: whoever waits on it asks for itself.
  void Abandon(Ticket& ticket);
  // The answer the followed read got, or nothing (it failed, or `ctx` ended first).
  static std::optional<Answer> Await(const Ticket& ticket, const kyn::Context& ctx);

  // Drops what `rule` changes, its own setting too: until kyn-core answers, it may hold
  // either value. Gives the epoch the setting must still have when it lands.
  uint64_t Forget(const Rule& rule);
  // Drops what an event kyn-core reported about `session` can change. The current
  // session's context is about no other session: an event about one, such as a stopped
  // turn's late word after a new chat was made current, keeps it; and of the answers
  // that name a session, it drops only those naming `session`.
  void ForgetEvent(Rule rule, std::string_view session);
  // Drops `groups` and nothing kyn-core was told.
  void Drop(Groups groups);

  // A change that drops `groups` is on its way until Changed is given what this returns.
  // Reads made meanwhile by the thread making it do not wait for it: they are its own.
  uint64_t Changing(Groups groups);
  void Changed(uint64_t change);
  // Waits until no change that drops `group` and was on its way when this was called
  // still is, or `ctx` ends. Later changes do not hold it, so a stream of them cannot.
  void AwaitChanges(Group group, const kyn::Context& ctx);
  // When `params` is, as JSON, the kept answer to `read` (asked without params): the
  // epoch of its group, which Unmoved then compares; else nothing.
  std::optional<uint64_t> Holding(std::string_view read, const std::string& params);
  // No change has dropped `read`'s group since Holding gave `epoch`.
  bool Unmoved(std::string_view read, uint64_t epoch);
  // Drops every answer and forgets every setting: anything may have changed.
  void ForgetAll() { Forget(Rule{}); }

  // kyn-core's answer to the last such setting when the one `rule` makes with `params`
  // repeats it, or one it implies, with nothing since that makes it unknown: kyn-core has
  // it already.
  std::optional<jsonrpc::RawMessage> Repeats(const Rule& rule, const std::string& params, uint64_t generation);
  // kyn-core took the change: drops what it changes again (reads answered meanwhile) and
  // records the setting with its answer, unless it was made unknown since `epoch` (by
  // an event, another change, or another such setting on its way).
  void Took(const Rule& rule, const std::string& params, const jsonrpc::RawMessage& answer, uint64_t epoch);

 private:
  struct part {
    uint64_t epoch = 0;
    std::map<std::string, Answer> answers;
    std::map<std::string, std::chrono::steady_clock::time_point> storedAt;  // Git only
    std::map<std::string, std::shared_ptr<Flight>> flights;
  };
  void renewLocked(uint64_t generation) KYN_REQUIRES(mu_);
  void dropLocked(Groups groups) KYN_REQUIRES(mu_);
  void forgetLocked(Tolds families) KYN_REQUIRES(mu_);
  void unsetLocked(std::string_view setting) KYN_REQUIRES(mu_);
  part& partLocked(Group g) KYN_REQUIRES(mu_);

  const Clock& clock_;
  const std::chrono::milliseconds gitLifetime_;
  Mutex mu_;
  uint64_t generation_ KYN_GUARDED_BY(mu_) = 0;
  // setting -> moves whenever it is made unknown or sent
  std::map<std::string, uint64_t, std::less<>> epochs_ KYN_GUARDED_BY(mu_);
  struct told {
    std::string params;
    jsonrpc::RawMessage answer;
  };
  std::map<std::string, told> settings_ KYN_GUARDED_BY(mu_);  // setting -> the last one kyn-core took
  std::map<Group, part> parts_ KYN_GUARDED_BY(mu_);
  // Changes on their way, by number; apart from mu_, as a context's end wakes its waiters
  // from whatever thread ends it, maybe after they left.
  struct Changes;
  std::shared_ptr<Changes> changes_;
};

}  // namespace kyn::adapter
