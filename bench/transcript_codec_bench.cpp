// Encode and decode of long transcripts, as saves and loads of a session do, and what
// a save's plan takes of the transcript while it holds the state lock.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/conversation/transcript_codec.h"
#include "transcript_fixture.h"

namespace {

using namespace kyn::app::conv;

std::vector<ChatMessage> transcript(int64_t messages) {
  return kyn::bench::benchTranscript(messages);
}

void BM_Encode(benchmark::State& state) {
  auto msgs = transcript(state.range(0));
  for (auto _ : state) {
    std::vector<SessionMessage> stored;
    for (const auto& m : msgs) {
      for (auto& s : sessionMessagesFromChatMessage(m)) stored.push_back(std::move(s));
    }
    benchmark::DoNotOptimize(stored.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A save while a reply streams: the last message changed, the rest as last time.
void BM_EncodeAfterEdit(benchmark::State& state) {
  auto msgs = transcript(state.range(0));
  TranscriptEncoder encoder;
  encoder.encode(msgs);
  for (auto _ : state) {
    msgs.back().Items[1].Text += " word";
    const auto& stored = encoder.encode(msgs);
    benchmark::DoNotOptimize(stored.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The plan's take after an edit of the streaming reply: the transcript shared with the
// last plan but for the edited message, beside a whole copy for comparison.
void BM_PlanSnapshotAfterEdit(benchmark::State& state) {
  auto msgs = transcript(state.range(0));
  TranscriptSnapshot planned = snapshotTranscript(msgs, {});
  for (auto _ : state) {
    msgs.back().Items[1].Text += " word";
    planned = snapshotTranscript(msgs, planned);
    benchmark::DoNotOptimize(planned.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlanCopy(benchmark::State& state) {
  auto msgs = transcript(state.range(0));
  for (auto _ : state) {
    msgs.back().Items[1].Text += " word";
    std::vector<ChatMessage> copy = msgs;
    benchmark::DoNotOptimize(copy.data());
    // A plan's copy was freed after its save, outside the lock.
    state.PauseTiming();
    copy = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Decode(benchmark::State& state) {
  std::vector<SessionMessage> stored;
  for (const auto& m : transcript(state.range(0))) {
    for (auto& s : sessionMessagesFromChatMessage(m)) stored.push_back(std::move(s));
  }
  for (auto _ : state) {
    auto msgs = chatMessagesFromRuntime(stored);
    benchmark::DoNotOptimize(msgs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Encode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAfterEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanSnapshotAfterEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
