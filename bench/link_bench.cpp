// Round trips and frame throughput of the kyn-core link against kyn-core-fake over
// pipes, and of the framing alone over an in-process pipe. Beside the link's round
// trip, two floors measured the same way: the same frames written to kyn-core-fake and
// read back by plain blocking reads (kyn-core-fake's own share), and a bare pipe
// ping-pong with a child that only echoes. Their p50s give the link's overhead.
//
// Usage: kyn_link_bench [--benchmark_filter=RoundTrip|PingPong|Marshal] (Release build, bench/
// built with -DKYN_BUILD_BENCH=ON)

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "adapter/stdio_client.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "jsonrpc/message.h"
#include "jsonrpc/stream.h"

namespace kyn {
namespace {

const std::string& echoScript() {
  static testing::TempDir dir;
  static std::string script = [] {
    std::string path = dir / "script.json";
    (void)WriteFileAtomic(path, R"({"methods":{"echo":{"result":"{{params.v}}"}}})");
    return path;
  }();
  return script;
}

std::shared_ptr<adapter::StdioClient> startFake() {
  adapter::StdioClientOptions o;
  o.CorePath = KYN_CORE_FAKE_PATH;
  o.Env["KYN_CORE_FAKE_SCRIPT"] = echoScript();
  auto c = adapter::NewStdioClient(o);
  if (!c->Start(Context::Background())) return nullptr;
  return c;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Writes `request(i)` to the child's stdin and reads back exactly `answerBytes(i)` bytes.
void pingPong(benchmark::State& state, ProcessOptions po, const std::function<std::string(int64_t)>& request,
              const std::function<size_t(int64_t)>& answerBytes) {
  po.stdinSetup = StdioSetup::Pipe();
  po.stdoutSetup = StdioSetup::Pipe();
  auto proc = Process::Start(po);
  if (!proc) {
    state.SkipWithError("child did not start");
    return;
  }
  int in = (*proc)->StdinFd(), out = (*proc)->StdoutFd();
  std::vector<double> us;
  std::string back;
  int64_t n = 0;
  for (auto _ : state) {
    std::string msg = request(++n);
    back.resize(answerBytes(n));
    auto t0 = std::chrono::steady_clock::now();
    bool ok = ::write(in, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size());
    for (size_t got = 0; ok && got < back.size();) {
      ssize_t k = ::read(out, back.data() + got, back.size() - got);
      ok = k > 0;
      got += ok ? static_cast<size_t>(k) : 0;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) {
      state.SkipWithError("child stopped answering");
      break;
    }
  }
  reportPercentiles(state, us);
  (*proc)->CloseStdin();
  (void)(*proc)->Wait();
}

std::string echoRequest(int64_t n) {
  return frame(R"({"id":)" + std::to_string(n) + R"(,"method":"echo","params":{"v":)" + std::to_string(n) +
               R"(},"trace":"kyn-0000000000000001"})");
}

// kyn-core-fake answers {"id":n,"result":n}.
size_t echoAnswerBytes(int64_t n) {
  return frame(R"({"id":)" + std::to_string(n) + R"(,"result":)" + std::to_string(n) + "}").size();
}

void BM_FakeRawPingPong(benchmark::State& state) {
  ProcessOptions po;
  po.argv = {KYN_CORE_FAKE_PATH, "--stdio"};
  po.env = {"KYN_CORE_FAKE_SCRIPT=" + echoScript()};
  pingPong(state, po, echoRequest, echoAnswerBytes);
}
BENCHMARK(BM_FakeRawPingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_BarePipePingPong(benchmark::State& state) {
  ProcessOptions po;
  po.argv = {"/bin/cat"};
  pingPong(state, po, echoRequest, [](int64_t n) { return echoRequest(n).size(); });
}
BENCHMARK(BM_BarePipePingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_CoreCallRoundTrip(benchmark::State& state) {
  auto c = startFake();
  if (!c) {
    state.SkipWithError("kyn-core-fake did not start");
    return;
  }
  std::vector<double> us;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    jsonrpc::RawMessage out;
    auto st = c->Call(Context::Background(), "echo", Json{{"v", ++n}}, &out);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
  }
  reportPercentiles(state, us);
  (void)c->Close();
}
BENCHMARK(BM_CoreCallRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// A 1 MB text each way per call: the request frame and the echoed result frame.
void BM_CoreEcho1MB(benchmark::State& state) {
  auto c = startFake();
  if (!c) {
    state.SkipWithError("kyn-core-fake did not start");
    return;
  }
  std::string blob(1 << 20, 'x');
  for (auto _ : state) {
    jsonrpc::RawMessage out;
    auto st = c->Call(Context::Background(), "echo", Json{{"v", blob}}, &out);
    if (!st || out.bytes.size() != blob.size() + 2) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(blob.size()));
  (void)c->Close();
}
BENCHMARK(BM_CoreEcho1MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Framing alone: 1 MB frames written by one thread and read by another over a pipe.
void BM_StreamFrames1MB(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  auto readEnd = std::make_shared<jsonrpc::FdEnd>(UniqueFd(fds[0]));
  auto writeEnd = std::make_shared<jsonrpc::FdEnd>(UniqueFd(fds[1]));
  jsonrpc::Stream reader(readEnd, nullptr), writer(nullptr, writeEnd);
  std::string body(1 << 20, 'y');
  int64_t frames = 0;
  for (auto _ : state) {
    std::thread w([&] { (void)writer.WriteFrame(body); });
    auto got = reader.ReadFrame();
    w.join();
    if (!got || got->size() != body.size()) {
      state.SkipWithError("frame lost");
      break;
    }
    ++frames;
  }
  state.SetBytesProcessed(frames * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_StreamFrames1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large request as a save sends it: transcript-like params given as raw text (or as a
// value), made into a request and written as a frame's body.
std::string transcriptText(int messages) {
  std::string out = "{\"session_id\":\"s1\",\"messages\":[";
  for (int i = 0; i < messages; ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":\"m" + std::to_string(i) +
           "\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Line " + std::to_string(i) +
           " of the reply, with \\\"quotes\\\" and \\u4e2d\\u6587 text.\"}],"
           "\"kyn_gui\":{\"model\":\"demo\",\"tokens\":[1,2,3],\"ok\":true}}";
  }
  return out + "]}";
}

void BM_MarshalLargeRequest(benchmark::State& state) {
  const bool raw = state.range(0) == 1;
  const std::string text = transcriptText(20'000);
  const Json value = Json::parse(text);
  for (auto _ : state) {
    state.PauseTiming();
    // As callers hand them over: the text or value is theirs to give.
    jsonrpc::Params params = raw ? jsonrpc::Params(jsonrpc::RawMessage{text}) : jsonrpc::Params(Json(value));
    state.ResumeTiming();
    auto req = jsonrpc::NewRequest(jsonrpc::NumberID(7), "session/save", params);
    if (!req) {
      state.SkipWithError("request");
      break;
    }
    std::string wire = jsonrpc::Marshal(*req);
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetLabel(raw ? "raw text" : "value");
}
BENCHMARK(BM_MarshalLargeRequest)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyn

BENCHMARK_MAIN();
