/*
 * Tests a JSON-RPC client that runs over a byte stream by playing its peer by hand on the other
 * end of a Unix socketpair. A call blocks until it is answered, so a test runs it on another
 * thread, reads the request on the peer's side, writes raw JSON back and then collects the result.
 * Request ids are handed out in order from 1, and the ids written into the replies rely on that,
 * so requests are read off the wire before they are answered. Some tests write below the level of
 * whole frames, and the last two compare the process's thread ids to see that the client's threads
 * end with it.
 */
#include "jsonrpc/stream_client.h"
#include "base/mutex.h"
#include "base/wait_until.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace kyn::jsonrpc {
namespace {

using namespace std::chrono_literals;

// A client over one end of a socketpair; the test plays the peer on the other end.
struct Link {
  std::shared_ptr<StreamClient> client;
  // Reads and writes whole frames over the same descriptor as peerEnd, so bytes sent through
  // either one land in one stream, in the order of the writes.
  std::shared_ptr<Stream> peer;
  std::shared_ptr<FdDuplex> peerEnd;  // for bytes that are not one whole frame

  // Leaves the client unstarted: tests call Start themselves, which lets them pass a lifetime
  // context or check how an unstarted client behaves.
  explicit Link(std::vector<StreamClientOption> opts = {}) {
    // Writing to a socket whose other end is closed raises SIGPIPE, which by default ends the
    // process; with it ignored, the write returns an error instead.
    IgnoreSigpipe();
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // A socket carries both directions on one descriptor, so the same object serves as reader and
    // writer of its Stream.
    auto mine = *FdDuplex::Make(UniqueFd(sv[0]));
    auto theirs = *FdDuplex::Make(UniqueFd(sv[1]));
    client = NewStreamClient(NewStream(mine, mine), std::move(opts));
    peer = NewStream(theirs, theirs);
    peerEnd = theirs;
  }

  // Blocks until the client has written a message. On a wrong kind it records a failure and
  // returns an empty Request, because the fatal ASSERT macros can only be used in functions that
  // return void.
  Request readRequest() {
    auto msg = peer->ReadMessage();
    EXPECT_TRUE(msg.Err.has_value()) << msg.Err.error().Message();
    if (!msg.Message || !msg.Message->Request) {
      ADD_FAILURE() << "peer expected a request";
      return {};
    }
    return *msg.Message->Request;
  }
  // A failed ASSERT returns from this function only, so the calling test carries on after it.
  void send(const std::string& json) { ASSERT_TRUE(peer->WriteFrame(json).has_value()); }
  // `rest` is the reply without its id: `{"result":...}`.
  void reply(const Request& req, const std::string& rest) { send(R"({"id":)" + req.ID.Raw() + "," + rest.substr(1)); }
};

// Builds the wire form of one frame, so that a test can cut it in pieces or join several in one
// write. The length counts the bytes of the body alone: a body of `{}` gives "Content-Length: 2",
// a blank line and then the two bytes.
std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs a blocking Call on a thread of its own and yields either its result or its error. The
// lambda captures by value, so the thread holds its own reference to the client. The future's
// destructor waits for the thread, so a call that never returns hangs the test instead of leaking
// past it.
std::future<Result<RawMessage>> callAsync(std::shared_ptr<StreamClient> c, Context ctx, std::string method,
                                          Params params = {}) {
  return std::async(std::launch::async, [=]() -> Result<RawMessage> {
    RawMessage out;
    KYN_TRY(c->Call(ctx, method, params, &out));
    return out;
  });
}

TEST(StreamClientTest, TenConcurrentCallsAnsweredOutOfOrder) {
  Link link;
  ASSERT_TRUE(link.client->Start().has_value());
  std::vector<std::future<Result<RawMessage>>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(callAsync(link.client, Context::Background(), "echo", Json{{"n", i}}));
  std::vector<Request> reqs;
  // All ten requests are collected before the first answer, so that ten calls are pending at the
  // same time.
  for (int i = 0; i < 10; ++i) reqs.push_back(link.readRequest());
  std::set<std::string> ids;
  for (auto& r : reqs) {
    EXPECT_EQ(r.Method, "echo");
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(r.Trace.rfind("kyn-", 0), 0u);
    ids.insert(r.ID.Raw());
  }
  // Which call gets which id depends on how the threads are scheduled, so the ids are compared as
  // a set.
  EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  // Answers go out in reverse order of arrival, each echoing its request's params. Call i can
  // therefore get {"n":i} back only when replies are matched by id and not by order.
  for (auto it = reqs.rbegin(); it != reqs.rend(); ++it)
    link.send(R"({"id":)" + it->ID.Raw() + R"(,"result":)" + it->Params.bytes + "}");
  for (int i = 0; i < 10; ++i) {
    auto got = calls[i].get();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(Json::parse(got->bytes), (Json{{"n", i}}));
  }
}

// The number 1 and the strings "1" and " 1 " all answer the call with id 1. The forms 1.0, 1e0 and
// "01" do not, although each has the numeric value one, so ids are not compared as numbers.
TEST(StreamClientTest, ResponseIdMatching) {
  struct Case {
    const char* replyID;
    bool matches;
  } cases[] = {{"1", true},    {R"("1")", true}, {R"(" 1 ")", true}, {"1.0", false},
               {"1e0", false}, {"99", false},    {R"("01")", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replyID);
    Link link;
    ASSERT_TRUE(link.client->Start().has_value());
    // In the cases that must not match, this deadline is what ends the call; a matching reply ends
    // it earlier.
    auto call = callAsync(link.client, Context::Background().WithTimeout(300ms), "m");
    auto req = link.readRequest();
    EXPECT_EQ(req.ID.Raw(), "1");
    link.send(std::string(R"({"id":)") + c.replyID + R"(,"result":"r"})");
    auto got = call.get();
    if (c.matches) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->bytes, R"("r")");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(errors::Is(got.error(), DeadlineExceeded)) << got.error().Message();
    // The stray reply was dropped without ending the link.
    auto next = callAsync(link.client, Context::Background().WithTimeout(5s), "m2");
    auto req2 = link.readRequest();
    // The abandoned call has used up id 1, and ids are not handed out again.
    EXPECT_EQ(req2.ID.Raw(), "2");
    link.send(R"({"id":2,"result":true})");
    EXPECT_TRUE(next.get().has_value());
  }
}

TEST(StreamClientTest, PeerRequestsDroppedNotificationsInOrder) {
  // Read only after call.get() below: both events stand ahead of the answer on the wire, and their
  // handlers have finished by the time the call returns.
  std::vector<std::string> seen;
  Context life = Context::Background().WithCancel();
  bool sawLifetimeCtx = true;
  // The handler refers to locals declared before link, which are therefore destroyed after the
  // client that may call it.
  Link link({WithNotificationHandler([&](const Context& ctx, const Notification& n) -> Status {
    seen.push_back(n.Method + " " + n.Params.bytes);
    // Turns false for good once an event arrives with a context that is already done.
    sawLifetimeCtx = sawLifetimeCtx && !ctx.Done();
    return Fail("handler errors are ignored");
  })});
  ASSERT_TRUE(link.client->Start(life).has_value());
  auto call = callAsync(link.client, Context::Background(), "first");
  auto req = link.readRequest();
  // An id together with a method makes this a request from the peer, which must reach neither the
  // handler nor the waiting call.
  link.send(R"({"id":5,"method":"peer/ask","params":{}})");
  link.send(R"({"method":"event","params":{"n":1}})");
  // A null id counts as no id, so this message is a notification like the one before it.
  link.send(R"({"method":"event","id":null,"params":{"n":2}})");
  link.send(R"({"id":1,"result":{}})");
  ASSERT_TRUE(call.get().has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(event {"n":1})", R"(event {"n":2})"}));
  EXPECT_TRUE(sawLifetimeCtx);
  // The next thing on the wire is our second call, not an answer to the peer's request.
  auto second = callAsync(link.client, Context::Background(), "second");
  auto req2 = link.readRequest();
  EXPECT_EQ(req2.Method, "second");
  EXPECT_EQ(req2.ID.Raw(), "2");
  link.send(R"({"id":2,"result":null})");
  EXPECT_TRUE(second.get().has_value());
  life.Cancel();
}

TEST(StreamClientTest, NotificationWithoutHandlerIsDropped) {
  Link link;
  ASSERT_TRUE(link.client->Start().has_value());
  auto call = callAsync(link.client, Context::Background(), "m");
  link.readRequest();
  // The event stands ahead of the answer, so the client has to get past it before the call can
  // return.
  link.send(R"({"method":"event","params":{}})");
  link.send(R"({"id":1,"result":1})");
  EXPECT_TRUE(call.get().has_value());
}

TEST(StreamClientTest, LinkEndings) {
  struct Case {
    const char* name;
    // Run while two calls are waiting; it ends the link by way of either the peer, the client or
    // the lifetime context.
    std::function<void(Link&, Context&)> end;
    const char* callErr;   // what both waiting calls get
    const char* closeErr;  // what Close() returns afterwards
  } cases[] = {
      {"bad message", [](Link& l, Context&) { l.send(R"({"id":1,"result":1,"error":{"code":1,"message":"x"}})"); },
       "jsonrpc response cannot include both result and error",
       "jsonrpc response cannot include both result and error"},
      {"peer closes", [](Link& l, Context&) { ASSERT_TRUE(l.peer->Close().has_value()); }, "EOF", "EOF"},
      {"garbage frame", [](Link& l, Context&) { l.send("not json"); }, "invalid character in JSON jsonrpc message",
       "invalid character in JSON jsonrpc message"},
      {"bad header", [](Link& l, Context&) { ASSERT_TRUE(l.peerEnd->Write("Content-Length: -1\r\n\r\n").has_value()); },
       R"(invalid jsonrpc content length: " -1")", R"(invalid jsonrpc content length: " -1")"},
      {"client close", [](Link& l, Context&) { (void)l.client->Close(); }, "io: read/write on closed pipe",
       "io: read/write on closed pipe"},
      {"lifetime ends", [](Link&, Context& life) { life.Cancel(); }, "context canceled", "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    Context life = Context::Background().WithCancel();
    ASSERT_TRUE(link.client->Start(life).has_value());
    auto a = callAsync(link.client, Context::Background(), "a");
    auto b = callAsync(link.client, Context::Background(), "b");
    // Both requests are taken off the wire first. That makes sure both calls are pending when the
    // link ends, and that the ReadFrame further down meets the end of the stream and not a
    // leftover request.
    link.readRequest();
    link.readRequest();
    c.end(link, life);
    // The bad message carries id 1, yet the call with id 2 must fail with the same text, since the
    // fault ends the link and not just one call.
    for (auto* f : {&a, &b}) {
      auto got = f->get();
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.callErr);
    }
    // Later calls fail at once with the same error and write nothing.
    RawMessage out;
    auto later = link.client->Call(Context::Background(), "c", {}, &out);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().Message(), c.callErr);
    // Close returns the cause that ended the link. In the "client close" case this is already the
    // second Close, and it gives the same error again.
    EXPECT_EQ(link.client->Close().error().Message(), c.closeErr);
    EXPECT_TRUE(link.client->Closed());
    // In that case the test has closed its own end and can no longer read from it.
    if (std::string(c.name) != "peer closes") {
      auto rest = link.peer->ReadFrame();
      ASSERT_FALSE(rest.has_value()) << "unexpected frame " << *rest;
      EXPECT_TRUE(errors::Is(rest.error(), ErrEOF)) << rest.error().Message();
    }
  }
}

TEST(StreamClientTest, CancelledCallLeavesLinkUp) {
  Link link;
  ASSERT_TRUE(link.client->Start().has_value());
  Context ctx = Context::Background().WithCancel();
  auto call = callAsync(link.client, ctx, "slow");
  link.readRequest();
  ctx.Cancel();
  auto got = call.get();  // the answer is sent only below: a call that waited for it would hang
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::Is(got.error(), Canceled));
  // The late answer lies in the stream ahead of the fresh one, so the next call gets its own
  // result only if the reply to id 1 is passed over.
  link.send(R"({"id":1,"result":"late"})");
  auto next = callAsync(link.client, Context::Background(), "next");
  EXPECT_EQ(link.readRequest().ID.Raw(), "2");
  link.send(R"({"id":2,"result":"fresh"})");
  auto r = next.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bytes, R"("fresh")");
}

// A deadline given to the call itself ends it like a context deadline would, and the
// context still cancels it first; either way the link stays up and a late answer to
// the abandoned id reaches nobody.
TEST(StreamClientTest, CallUntilEndsAtItsDeadlineOrOnCancel) {
  Link link;
  ASSERT_TRUE(link.client->Start().has_value());
  // Taken before the thread starts, so the deadline and the elapsed time are measured from the
  // same point.
  auto t0 = std::chrono::steady_clock::now();
  auto expired =
      std::async(std::launch::async, [&] { return link.client->CallUntil(Context::Background(), t0 + 200ms, "slow"); });
  EXPECT_EQ(link.readRequest().ID.Raw(), "1");
  auto got = expired.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::Is(got.error(), DeadlineExceeded)) << got.error().Message();
  // Only the lower bound is checked, because how late the call returns depends on the machine's
  // load.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);

  // With a deadline an hour away, only the cancel can end this call in time.
  Context ctx = Context::Background().WithCancel();
  auto cancelled = std::async(
      std::launch::async, [&] { return link.client->CallUntil(ctx, std::chrono::steady_clock::now() + 1h, "slow"); });
  EXPECT_EQ(link.readRequest().ID.Raw(), "2");
  ctx.Cancel();
  got = cancelled.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::Is(got.error(), Canceled)) << got.error().Message();

  link.send(R"({"id":1,"result":"late"})");
  link.send(R"({"id":2,"result":"late"})");
  // Filled on the other thread and read only after get(), which orders the write before the read.
  RawMessage out;
  auto answered = std::async(std::launch::async, [&] {
    return link.client->CallUntil(Context::Background(), std::chrono::steady_clock::now() + 1h, "next", {}, &out);
  });
  EXPECT_EQ(link.readRequest().ID.Raw(), "3");
  link.send(R"({"id":3,"result":"fresh"})");
  ASSERT_TRUE(answered.get().has_value());
  EXPECT_EQ(out.bytes, R"("fresh")");
}

// Several frames in one write land in one buffer fill of whichever thread reads, a
// caller or the reader thread: notifications around an answer are still handled in
// order, on the reader thread, the one before the answer before the call returns, and
// the one after it with no call left to read the stream.
TEST(StreamClientTest, FramesSharingAWriteWithAnAnswer) {
  // Needed because the third event of a round may be handled while this thread is already looking
  // at seen.
  Mutex mu;
  std::vector<std::string> seen;
  std::set<std::thread::id> handlerThreads;
  Link link({WithNotificationHandler([&](const Context&, const Notification& n) -> Status {
    // The delay gives the call every chance to return too soon if it did not wait for the event
    // ahead of its answer.
    if (n.Params.bytes == R"({"n":1})") std::this_thread::sleep_for(50ms);  // a slow handler
    MutexLock lk(mu);
    seen.push_back(n.Params.bytes);
    handlerThreads.insert(std::this_thread::get_id());
    return Ok();
  })});
  ASSERT_TRUE(link.client->Start().has_value());
  // Which thread picks up the bytes can differ from one round to the next, so the exchange is
  // repeated.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      MutexLock lk(mu);
      seen.clear();
    }
    std::thread::id caller;
    auto call = std::async(std::launch::async, [&] {
      caller = std::this_thread::get_id();
      return link.client->Call(Context::Background(), "m");
    });
    auto req = link.readRequest();
    // Three frames in one write: event 1, the answer, event 2. Event 0 goes out just before them
    // in a write of its own.
    std::string both = frame(R"({"method":"event","params":{"n":1}})") +
                       frame(R"({"id":)" + req.ID.Raw() + R"(,"result":true})") +
                       frame(R"({"method":"event","params":{"n":2}})");
    link.send(R"({"method":"event","params":{"n":0}})");
    ASSERT_TRUE(link.peerEnd->Write(both).has_value());
    ASSERT_TRUE(call.get().has_value());
    {
      MutexLock lk(mu);
      // Only events 0 and 1 are certain by now; event 2 follows the answer and may still be on its
      // way, hence the wait below.
      ASSERT_GE(seen.size(), 2u);
      EXPECT_EQ(seen[0], R"({"n":0})");
      EXPECT_EQ(seen[1], R"({"n":1})");
    }
    ASSERT_TRUE(WaitUntil([&] {
      MutexLock lk(mu);
      return seen.size() == 3;
    }));
    MutexLock lk(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})"}));
    // The set is not cleared between rounds, so a size of one means that the same thread handled
    // the events of all rounds so far.
    EXPECT_EQ(handlerThreads.size(), 1u);
    EXPECT_FALSE(handlerThreads.contains(caller));
  }
}

// A frame that is still coming when its reader must stop (a call's deadline) is read
// on from where it stopped, and one larger than the read buffer arrives whole.
TEST(StreamClientTest, FramesArrivingInParts) {
  std::atomic<int> events{0};
  Link link({WithNotificationHandler([&](const Context&, const Notification&) -> Status {
    ++events;
    return Ok();
  })});
  ASSERT_TRUE(link.client->Start().has_value());

  auto t0 = std::chrono::steady_clock::now();
  auto expired =
      std::async(std::launch::async, [&] { return link.client->CallUntil(Context::Background(), t0 + 200ms, "slow"); });
  EXPECT_EQ(link.readRequest().ID.Raw(), "1");
  // The body has 24 bytes, and the header says so. All but the last five, `ate"}`, are sent now,
  // so the call's deadline passes in the middle of the frame.
  std::string late = frame(R"({"id":1,"result":"late"})");
  ASSERT_TRUE(link.peerEnd->Write(late.substr(0, late.size() - 5)).has_value());
  auto got = expired.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::Is(got.error(), DeadlineExceeded)) << got.error().Message();

  RawMessage out;
  auto next =
      std::async(std::launch::async, [&] { return link.client->Call(Context::Background(), "next", {}, &out); });
  EXPECT_EQ(link.readRequest().ID.Raw(), "2");
  // The five missing bytes complete the abandoned frame. Had its first part been thrown away at
  // the deadline, they would be taken for the start of a header and break the link.
  ASSERT_TRUE(link.peerEnd->Write(late.substr(late.size() - 5) + frame(R"({"id":2,"result":"fresh"})")).has_value());
  ASSERT_TRUE(next.get().has_value());
  EXPECT_EQ(out.bytes, R"("fresh")");

  // Three times the read buffer, so the body cannot fit into it at once.
  std::string big(3 * kStreamBufferBytes, 'b');
  auto large =
      std::async(std::launch::async, [&] { return link.client->Call(Context::Background(), "big", {}, &out); });
  EXPECT_EQ(link.readRequest().ID.Raw(), "3");
  std::string answer = frame(R"({"id":3,"result":")" + big + R"("})") + frame(R"({"method":"event","params":{}})");
  ASSERT_TRUE(link.peerEnd->Write(answer.substr(0, 1000)).has_value());
  // Gives the client time to take in the first piece before the rest arrives.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(link.peerEnd->Write(answer.substr(1000)).has_value());
  ASSERT_TRUE(large.get().has_value());
  EXPECT_EQ(out.bytes, '"' + big + '"');
  // The event right behind the large answer is found only if the reader stopped exactly at the end
  // of that answer.
  EXPECT_TRUE(WaitUntil([&] { return events.load() == 1; }));
  EXPECT_FALSE(link.client->Closed());
}

struct Item {
  std::string name;
};
// Found by argument-dependent lookup, so it has to stand in the namespace of Item.
void from_json(const Json& j, Item& i) {
  j.at("name").get_to(i.name);
}

TEST(StreamClientTest, LifecycleResultsAndErrors) {
  // The factory accepts a null stream and still returns an object; the error comes from Start.
  EXPECT_EQ(NewStreamClient(nullptr)->Start().error().Message(), "jsonrpc stream client is nil");
  Link link;
  EXPECT_EQ(link.client->Call(Context::Background(), "m").error().Message(), "jsonrpc stream client is not started");
  ASSERT_TRUE(link.client->Start().has_value());
  // Starting again is allowed and succeeds.
  ASSERT_TRUE(link.client->Start().has_value());
  EXPECT_EQ(link.client->Call(Context::Background(), "  ").error().Message(), "jsonrpc method is required");

  // No target: success without decoding.
  auto plain = std::async(std::launch::async, [&] { return link.client->Call(Context::Background(), "m"); });
  link.reply(link.readRequest(), R"({"result":{"ignored":true}})");
  EXPECT_TRUE(plain.get().has_value());

  auto rpcErr = std::async(std::launch::async, [&] { return link.client->Call(Context::Background(), "nope"); });
  link.reply(link.readRequest(), R"({"error":{"code":-32601,"message":"method not found","data":{"method":"nope"}}})");
  auto e = rpcErr.get();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().Message(), "jsonrpc error -32601: method not found");
  // Gets the code and the method back out of the general error, so callers need not parse the
  // message text.
  auto rpc = AsRPCError(e.error());
  ASSERT_TRUE(rpc.has_value());
  EXPECT_EQ(rpc->Code, -32601);
  EXPECT_EQ(rpc->Method, "nope");

  // Holds an old element so that the size check below shows the result replacing the contents, two
  // items and not three.
  std::vector<Item> items{{"stale"}};
  auto typed = std::async(std::launch::async,
                          [&] { return link.client->CallInto(Context::Background(), "list", Params{}, items); });
  link.reply(link.readRequest(), R"({"result":[{"name":"a"},{"name":"b"}]})");
  ASSERT_TRUE(typed.get().has_value());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].name, "b");

  // A null result counts as success and leaves the target empty instead of keeping the two items
  // from before.
  auto nulled = std::async(std::launch::async,
                           [&] { return link.client->CallInto(Context::Background(), "list", Params{}, items); });
  link.reply(link.readRequest(), R"({"result":null})");
  ASSERT_TRUE(nulled.get().has_value());
  EXPECT_TRUE(items.empty());

  int number = 7;
  // A result of the wrong type fails this call alone; the link stays open.
  auto wrongType = std::async(std::launch::async,
                              [&] { return link.client->CallInto(Context::Background(), "n", Params{}, number); });
  link.reply(link.readRequest(), R"({"result":"text"})");
  EXPECT_FALSE(wrongType.get().has_value());
  EXPECT_FALSE(link.client->Closed());
}

TEST(StreamClientTest, DroppingTheClientEndsItsBlockedReader) {
  // Taken before the client exists, so threads it starts are not in this set.
  auto before = ThreadIds();
  Link link;
  ASSERT_TRUE(link.client->Start().has_value());
  // The reader is waiting for the peer, who sends nothing.
  link.client.reset();
  auto rest = link.peer->ReadFrame();
  ASSERT_FALSE(rest.has_value());
  EXPECT_TRUE(errors::Is(rest.error(), ErrEOF)) << rest.error().Message();
  // Asks whether the current ids are a subset of the earlier ones. Equality would be too strict,
  // since an unrelated thread may have ended meanwhile.
  EXPECT_TRUE(WaitUntil([&] { return std::ranges::includes(before, ThreadIds()); }));
}

TEST(StreamClientTest, HandlerDroppingTheLastReferenceEndsTheLink) {
  auto before = ThreadIds();
  // Owned only by what the handler can reach, so the client goes on its own reader.
  auto owner = std::make_shared<std::shared_ptr<StreamClient>>();
  auto handled = std::make_shared<std::atomic<int>>(0);
  // The client holds this handler, the handler holds owner, and owner holds the client. That cycle
  // keeps the client alive until reset() breaks it from inside the handler.
  Link link({WithNotificationHandler([owner, handled](const Context&, const Notification&) -> Status {
    ++*handled;
    owner->reset();
    return Ok();
  })});
  *owner = std::move(link.client);
  ASSERT_TRUE((*owner)->Start().has_value());
  link.send(R"({"method":"bye","params":{}})");
  // May already meet a closed link.
  (void)link.peer->WriteFrame(R"({"method":"unheard","params":{}})");
  // The link ends (a reset when the unheard one was still unread).
  EXPECT_FALSE(link.peer->ReadFrame().has_value());
  EXPECT_TRUE(WaitUntil([&] { return std::ranges::includes(before, ThreadIds()); }));
  // Two events were written, but the first one ended the link, so the second never reaches the
  // handler.
  EXPECT_EQ(handled->load(), 1);
}

}  // namespace
}  // namespace kyn::jsonrpc
