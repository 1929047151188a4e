#pragma once
// kyn-core's answers to reads, kept until something may have changed them: a request
// that is not a known read, an event from kyn-core, a relaunch, or a caller that saw
// a change kyn-core does not report (a file edited beside it). What a turn does (its
// events, the saves of its session) leaves the configuration-like answers (models,
// servers, extensions, settings, workspaces) alone. A read that an invalidation
// overtook while it was on its way is not kept.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "jsonrpc/message.h"

namespace kyn::adapter {

class ReadCache {
 public:
  enum class Kind {
    Kept,        // a read whose answer is kept
    Passed,      // asked afresh each time and changes nothing (git: a checkout in a terminal moves
                 // the branch unseen; a subscription; a derivation)
    TurnChange,  // changes a session or its turn, nothing configuration-like
    Change,      // may change anything
    Setting,     // sets one value: a Change, unless it repeats the last such setting
  };
  static Kind Classify(std::string_view method);
  // The same for an event kyn-core reports, by its type.
  static Kind ClassifyEvent(std::string_view type);

  // What a read has to hand back when it ends, taken before it is sent.
  struct Ticket {
    std::string key;
    bool stable = false;
    uint64_t epoch = 0;
  };
  // The kept answer, or a ticket for storing the one about to be asked for.
  std::optional<jsonrpc::RawMessage> Find(std::string_view method, const std::string& params, uint64_t generation,
                                          Ticket& ticket);
  void Store(const Ticket& ticket, const jsonrpc::RawMessage& result);
  // A TurnChange forgets only what a turn can change; anything else forgets all
  // answers. The settings made are forgotten too, except by another setting (each
  // keeps its own value) other than the workspace's, which the others belong to.
  // Gives the epoch a setting made next must still see.
  uint64_t Forget(Kind cause = Kind::Change, std::string_view method = {});

  // Whether setting `params` by `method` sets what the last such setting set, with
  // no change since: kyn-core then has it already and no answer moves.
  bool Repeats(std::string_view method, const std::string& params, uint64_t generation);
  // Records a setting that kyn-core took, unless a change came after `epoch`.
  void Set(std::string_view method, const std::string& params, uint64_t epoch);

 private:
  struct part {
    uint64_t epoch = 0;
    std::map<std::string, jsonrpc::RawMessage> answers;
  };
  void renewLocked(uint64_t generation);

  std::mutex mu_;
  uint64_t generation_ = 0;                      // guarded by mu_
  std::map<std::string, std::string> settings_;  // guarded by mu_: method -> params of the last setting
  part stable_;                                  // guarded by mu_
  part volatile_;                                // guarded by mu_
};

}  // namespace kyn::adapter
