/*
 * Builds each message from its index alone, with fixed times and texts, so equal counts give equal
 * transcripts and runs can be compared. The one inline function returns a fresh vector, which the
 * caller may edit freely.
 */
#pragma once
// A long transcript as the benchmarks use it: user messages alternating with replies
// that carry reasoning, text and a tool call with its result.

#include <cstdint>
#include <string>
#include <vector>

#include "app/conversation/conversation_records.h"

namespace kyn::bench {

// An even count ends on a reply: 1000 makes indexes 0 to 999, and 999 is odd. The codec benchmarks
// edit back().Items[1], so they need that. Zero or less gives an empty vector.
inline std::vector<app::conv::ChatMessage> benchTranscript(int64_t messages) {
  using namespace app::conv;
  std::vector<ChatMessage> out;
  for (int64_t i = 0; i < messages; ++i) {
    std::string n = std::to_string(i);
    if (i % 2 == 0) {
      out.push_back({.ID = "user-" + n,
                     .Role = "user",
                     .Content = "请看一下第 " + n + " 个问题",
                     .State = "completed",
                     .CreatedAt = "2026-03-01T10:00:00+08:00"});
      continue;
    }
    ChatMessage m{.ID = "assistant-" + n,
                  .Role = "assistant",
                  .State = "completed",
                  .CreatedAt = "2026-03-01T10:00:01+08:00",
                  .UpdatedAt = "2026-03-01T10:00:09+08:00"};
    m.turnID = "turn-" + n;
    m.RuntimeEvents = {{.ID = "runtime-" + n, .Type = "lifecycle", .Title = "完成", .Status = "completed"}};
    // Keep the text item second: the codec benchmarks append to Items[1].Text.
    m.Items = {{.ID = "r" + n, .Kind = "reasoning", .Reasoning = "先读文件"},
               {.ID = "t" + n, .Kind = "agent_message", .Text = std::string(400, 'x')},
               {.ID = "c" + n,
                .Kind = "tool_call",
                .ToolName = "read_file",
                .ToolArgs = R"({"path":"a.txt"})",
                .ToolResult = ItemToolResult{.Status = "completed", .Output = std::string(200, 'y')}}};
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kyn::bench
