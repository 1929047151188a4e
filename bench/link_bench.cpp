// Round trips and frame throughput of the kyn-core link against kyn-core-fake over
// pipes, and of the framing alone over an in-process pipe.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "adapter/stdio_client.h"
#include "base/files.h"
#include "jsonrpc/stream.h"

namespace kyn {
namespace {

std::shared_ptr<adapter::StdioClient> startFake() {
  static std::string script = [] {
    char tmpl[] = "/tmp/kyn-bench-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string path = dir + "/script.json";
    (void)WriteFileAtomic(path, R"({"methods":{"echo":{"result":"{{params.v}}"}}})");
    return path;
  }();
  adapter::StdioClientOptions o;
  o.CorePath = KYN_CORE_FAKE_PATH;
  o.Env["KYN_CORE_FAKE_SCRIPT"] = script;
  auto c = adapter::NewStdioClient(o);
  if (!c->Start(Context::Background())) return nullptr;
  return c;
}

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
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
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

}  // namespace
}  // namespace kyn

BENCHMARK_MAIN();
