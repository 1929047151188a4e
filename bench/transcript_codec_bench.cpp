// Encode and decode of long transcripts, as every save and load of a session does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/transcript_codec.h"

namespace {

using namespace kyn::app::conv;

// Alternating user messages and replies with reasoning, text and a tool call.
std::vector<ChatMessage> transcript(int64_t messages) {
  std::vector<ChatMessage> out;
  for (int64_t i = 0; i < messages; ++i) {
    std::string n = std::to_string(i);
    if (i % 2 == 0) {
      out.push_back({.ID = "user-" + n, .Role = "user", .Content = "请看一下第 " + n + " 个问题", .State = "completed",
                     .CreatedAt = "2026-03-01T10:00:00+08:00"});
      continue;
    }
    ChatMessage m{.ID = "assistant-" + n, .Role = "assistant", .State = "completed",
                  .CreatedAt = "2026-03-01T10:00:01+08:00", .UpdatedAt = "2026-03-01T10:00:09+08:00"};
    m.turnID = "turn-" + n;
    m.RuntimeEvents = {{.ID = "runtime-" + n, .Type = "lifecycle", .Title = "完成", .Status = "completed"}};
    m.Items = {{.ID = "r" + n, .Kind = "reasoning", .Reasoning = "先读文件"},
               {.ID = "t" + n, .Kind = "agent_message", .Text = std::string(400, 'x')},
               {.ID = "c" + n, .Kind = "tool_call", .ToolName = "read_file", .ToolArgs = R"({"path":"a.txt"})",
                .ToolResult = ItemToolResult{.Status = "completed", .Output = std::string(200, 'y')}}};
    out.push_back(std::move(m));
  }
  return out;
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
BENCHMARK(BM_Decode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
