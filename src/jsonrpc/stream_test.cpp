/*
 * Tests the Content-Length framing of a Stream from both sides: parsing frames, writing exact
 * bytes, the size limit, closing, and use from several threads. Parsing and writing are tested in
 * memory, where the reader's chunk size decides how frames are split over reads. Real pipes are
 * used where threads must block or compete. Errors are mostly compared by their full text, so a
 * reworded message breaks these tests.
 */
#include "jsonrpc/stream.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/wait_until.h"

namespace kyn::jsonrpc {
namespace {

// Serves a fixed text in small chunks, so frames straddle buffer fills.
class TextReader : public Reader {
 public:
  explicit TextReader(std::string text, size_t chunk = 7) : text_(std::move(text)), chunk_(chunk) {}
  // Returns the smallest of n, the chunk and what is left: with a chunk of 7, a text of 20 bytes
  // comes as 7, 7 and 6. After that it returns 0, which the Stream takes as the end of the input.
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, chunk_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string text_;
  size_t chunk_, pos_ = 0;
};

// Keeps what was written for comparison, counts Close calls, and can be told through closeResult
// to fail them.
class StringWriter : public Writer, public Closer {
 public:
  Status Write(std::string_view d) override {
    out += d;
    return Ok();
  }
  Status Close() override {
    ++closes;
    return closeResult;
  }
  std::string out;
  int closes = 0;
  Status closeResult = Ok();
};

// Has nothing to read; it serves to count how often the Stream closes its reader.
class CountingReader : public TextReader, public Closer {
 public:
  CountingReader() : TextReader("") {}
  Status Close() override {
    ++closes;
    return Ok();
  }
  int closes = 0;
};

// Where Content-Length is repeated the last one counts: lengths 3 and 5 before "abcdeXYZ" give
// "abcde". Input that ends within the header is a plain EOF, while input that ends within the body
// is an "unexpected EOF". Error texts quote the value as it stood after the colon, which is why "
// 0" starts with a space.
TEST(StreamTest, ReadFrameTable) {
  struct Case {
    const char* name;
    std::string input;
    const char* body;  // nullptr when an error is expected
    // The exact message, compared only when body is nullptr.
    std::string err;
  } cases[] = {
      {"usual form", "Content-Length: 13\r\n\r\n{\"a\":[1,2,3]}", "{\"a\":[1,2,3]}", ""},
      {"usual form, then more headers", "Content-Length: 2\r\nX: y\r\n\r\n{}", "{}", ""},
      {"usual form, 19 digits", "Content-Length: 1000000000000000000\r\n\r\n", nullptr,
       "jsonrpc frame too large: 1000000000000000000 > 16777216"},
      {"lf only", "Content-Length: 2\n\n{}", "{}", ""},
      {"lower case, spaces, other header", "content-length:  2  \r\nX-Other: y\r\n\r\n{}", "{}", ""},
      {"crlf runs stripped", "Content-Length: 2\r\r\n\r\n{}", "{}", ""},
      {"plus sign", "Content-Length: +2\r\n\r\n{}", "{}", ""},
      {"last length wins", "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcdeXYZ", "abcde", ""},
      {"blank line with spaces ends headers", "Content-Length: 1\r\n  \t\r\nx", "x", ""},
      {"zero", "Content-Length: 0\r\n\r\n", nullptr, R"(invalid jsonrpc content length: " 0")"},
      {"negative", "Content-Length: -3\r\n\r\n", nullptr, R"(invalid jsonrpc content length: " -3")"},
      {"not a number", "Content-Length: 1x\r\n\r\n", nullptr, R"(invalid jsonrpc content length: " 1x")"},
      {"leading zero", "Content-Length: 02\r\n\r\n{}", "{}", ""},
      {"trailing space", "Content-Length: 2 \r\n\r\n{}", "{}", ""},
      {"beyond 64 bits", "Content-Length: 99999999999999999999\r\n\r\n", nullptr,
       R"(invalid jsonrpc content length: " 99999999999999999999")"},
      {"no length", "\r\n", nullptr, "jsonrpc content length is required"},
      {"no length, other header", "X: 1\r\n\r\n{}", nullptr, "jsonrpc content length is required"},
      {"no colon", "NoColon \"here\"\r\n\r\n", nullptr, R"(invalid jsonrpc stream header: "NoColon \"here\"")"},
      {"nothing", "", nullptr, "EOF"},
      {"eof in header", "Content-Length: 5\r\n", nullptr, "EOF"},
      {"eof in body", "Content-Length: 5\r\n\r\nab", nullptr, "unexpected EOF"},
      {"header line too long", "X: " + std::string(9000, 'a') + "\r\n\r\n", nullptr,
       "jsonrpc stream header line too long"},
      {"too many header lines",
       [] {
         // Seventy well-formed lines of 6 bytes, 420 bytes in all. No line is too long by itself,
         // so their number is what must be refused, although a valid length follows.
         std::string s;
         for (int i = 0; i < 70; ++i) s += "X: y\r\n";
         return s + "Content-Length: 1\r\n\r\nx";
       }(),
       nullptr, "jsonrpc stream header too long"},
  };
  // In small pieces the header block arrives a line at a time; whole, it lies in the
  // buffer at once and is read where it lies. Both must give the same answer.
  for (size_t chunk : {size_t{7}, size_t{1} << 20}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      Stream s(std::make_shared<TextReader>(c.input, chunk), nullptr);
      auto got = s.ReadFrame();
      if (c.body) {
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_EQ(*got, c.body);
      } else {
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error().Message(), c.err);
      }
    }
  }
  // Callers tell the end of the input by the ErrEOF value, so its identity is checked here besides
  // the text.
  Stream eof(std::make_shared<TextReader>(""), nullptr);
  EXPECT_TRUE(errors::Is(eof.ReadFrame().error(), ErrEOF));
}

TEST(StreamTest, FramesBackToBackInOneRead) {
  // The chunk is larger than the whole text, so one read can deliver all three frames. ReadFrame
  // must then keep what lies behind the first frame for the calls that follow.
  Stream s(std::make_shared<TextReader>("Content-Length: 2\r\n\r\n{}Content-Length: 7\r\n\r\n{\"a\":1}"
                                        "content-length: 3\r\n\r\n[1]",
                                        size_t{1} << 20),
           nullptr);
  for (const char* want : {"{}", "{\"a\":1}", "[1]"}) {
    auto got = s.ReadFrame();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
  EXPECT_TRUE(errors::Is(s.ReadFrame().error(), ErrEOF));
}

// A limit of zero or less means the default of 16777216 bytes, as the rows with 0 and -5 show. A
// body of exactly the limit passes, and one byte more is refused.
TEST(StreamTest, SizeLimit) {
  struct Case {
    int64_t max;
    int64_t length;
    bool ok;
    std::string err;
  } cases[] = {
      {0, 16777217, false, "jsonrpc frame too large: 16777217 > 16777216"},
      {-5, 16777216, true, ""},
      {kDefaultMaxMessageBytes, 16777216, true, ""},
      {10, 11, false, "jsonrpc frame too large: 11 > 10"},
      {10, 10, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string frame = "Content-Length: " + std::to_string(c.length) + "\r\n\r\n";
    // Refused lengths get no body, so the error must come from the header alone; reading on would
    // give an unexpected EOF instead.
    if (c.ok) frame += std::string(static_cast<size_t>(c.length), 'z');
    Stream s(std::make_shared<TextReader>(frame, 1 << 20), nullptr);
    s.MaxMessageBytes = c.max;
    auto got = s.ReadFrame();
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->size(), static_cast<size_t>(c.length));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(StreamTest, ReadMessageReturnsInvalidMessageWithError) {
  // An object with neither method nor id is classed as a response and then fails for want of an
  // id. The parsed message is returned along with the error, so a caller can still see what
  // arrived.
  Stream s(std::make_shared<TextReader>("Content-Length: 2\n\n{}"), nullptr);
  auto got = s.ReadMessage();
  ASSERT_FALSE(got.Err.has_value());
  EXPECT_EQ(got.Err.error().Message(), "jsonrpc response id is required");
  ASSERT_TRUE(got.Message.has_value());
  EXPECT_EQ(got.Message->Kind, MessageKind::Response);
}

TEST(StreamTest, WriterIsExact) {
  auto w = std::make_shared<StringWriter>();
  Stream s(nullptr, w);
  ASSERT_TRUE(s.WriteFrame("{\"a\":1}").has_value());
  // The params contain spaces but go out compact, as {"x":1}, and the length of 47 counts the
  // compact body.
  Notification n{"event", RawMessage{"{ \"x\" : 1 }"}, "t"};
  ASSERT_TRUE(s.WriteMessage(n).has_value());
  EXPECT_EQ(w->out,
            "Content-Length: 7\r\n\r\n{\"a\":1}"
            "Content-Length: 47\r\n\r\n{\"method\":\"event\",\"params\":{\"x\":1},\"trace\":\"t\"}");
  // The counterpart of the reader, which does not accept a length of zero.
  EXPECT_EQ(s.WriteFrame("").error().Message(), "jsonrpc payload is empty");
  // A Stream may lack its reader or writer; that becomes an error only when the absent side is
  // used.
  EXPECT_EQ(Stream(nullptr, nullptr).WriteFrame("x").error().Message(), "jsonrpc stream writer is nil");
  EXPECT_EQ(Stream(nullptr, nullptr).ReadFrame().error().Message(), "jsonrpc stream reader is nil");
}

TEST(StreamTest, CloseOnceWriterFirstAndFirstError) {
  auto r = std::make_shared<CountingReader>();
  auto w = std::make_shared<StringWriter>();
  w->closeResult = Fail("writer close failed");
  Stream s(r, w);
  // The writer's failure is reported but does not keep the reader from being closed, as the counts
  // below show.
  auto first = s.Close();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), "writer close failed");
  // A second Close succeeds without reaching either end again, and the earlier error is not
  // repeated.
  EXPECT_TRUE(s.Close().has_value());
  EXPECT_EQ(w->closes, 1);
  EXPECT_EQ(r->closes, 1);
}

TEST(StreamTest, ConcurrentWritersNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto readEnd = std::make_shared<FdEnd>(UniqueFd(fds[0]));
  auto writeEnd = std::make_shared<FdEnd>(UniqueFd(fds[1]));
  Stream writer(nullptr, writeEnd);
  Stream reader(readEnd, nullptr);
  constexpr int kThreads = 6, kFrames = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        // Sizes on both sides of the single-write path and of the pipe's buffer.
        size_t size = (i % 3 == 0) ? 100000 + i : 10 + i * 37;
        // Each thread fills its frames with a letter of its own, so bytes from another thread's
        // frame would show up as a second letter.
        ASSERT_TRUE(writer.WriteFrame(std::string(size, static_cast<char>('a' + t))).has_value());
      }
    });
  }
  std::map<char, int> seen;
  // Reading has to go on while the writers run. The 120 large frames alone exceed 12 million
  // bytes, far more than the pipe holds, so joining first would leave the writers blocked for
  // good.
  for (int i = 0; i < kThreads * kFrames; ++i) {
    auto body = reader.ReadFrame();
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    ASSERT_FALSE(body->empty());
    EXPECT_EQ(body->find_first_not_of(body->front()), std::string::npos) << "frame bytes interleaved";
    ++seen[body->front()];
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<char>('a' + t)], kFrames);
}

TEST(StreamTest, CloseWakesBlockedReaderAndWriter) {
  // Two pipes: one nobody writes to, one nobody reads from.
  int a[2], b[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  // The unused ends are kept open on purpose. Without them the read would end with EOF and the
  // write with a broken pipe, and neither would wait for Close.
  UniqueFd idleWriter(a[1]), idleReader(b[0]);
  Stream reader(std::make_shared<FdEnd>(UniqueFd(a[0])), nullptr);
  Stream writer(nullptr, std::make_shared<FdEnd>(UniqueFd(b[1])));
  std::atomic<bool> readDone{false}, writeDone{false};
  // Kernel thread ids, since the entries under /proc/self/task are named by them.
  std::atomic<pid_t> readerThread{0}, writerThread{0};
  Result<std::string> readResult = std::string();
  Status writeResult = Ok();
  std::thread r([&] {
    readerThread = ::gettid();
    readResult = reader.ReadFrame();
    readDone = true;
  });
  // Nobody reads this pipe, so a frame larger than its buffer blocks the writer.
  std::thread w([&] {
    writerThread = ::gettid();
    writeResult = writer.WriteFrame(std::string(4 << 20, 'x'));
    writeDone = true;
  });
  // Both are blocked once their threads sleep, the writer's with its pipe filled.
  auto sleeping = [](const std::atomic<pid_t>& tid) {
    // Still zero while the thread has not stored its id.
    if (tid == 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The state letter follows the thread's name, which stands in parentheses and may itself
    // contain ") ", hence the search from the end. In "12 (x) S 1" it finds the S.
    auto end = stat.rfind(") ");
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
  };
  EXPECT_TRUE(WaitUntil([&] {
    int queued = 0;
    // Queued bytes show that the frame's write has begun, so the writer is not merely asleep at
    // some earlier point.
    return ::ioctl(b[0], FIONREAD, &queued) == 0 && queued > 0 && sleeping(writerThread) && sleeping(readerThread);
  }));
  EXPECT_FALSE(readDone.load());
  EXPECT_FALSE(writeDone.load());
  EXPECT_TRUE(reader.Close().has_value());
  EXPECT_TRUE(writer.Close().has_value());
  // The joins return only if Close has woken both threads; after them the results can be read
  // without a lock.
  r.join();
  w.join();
  ASSERT_FALSE(readResult.has_value());
  // A local Close must be told apart from the peer's end of the stream, which would be ErrEOF.
  EXPECT_TRUE(errors::Is(readResult.error(), ErrClosedPipe));
  ASSERT_FALSE(writeResult.has_value());
  EXPECT_TRUE(errors::Is(writeResult.error(), ErrClosedPipe));
}

}  // namespace
}  // namespace kyn::jsonrpc
