/*
 * Words the failure text of a request and the one-line summary of a message's timeline.
 */
#include "app/conversation/status_text.h"

#include "app/conversation/turn_endings.h"
#include "app/core/path_text.h"

namespace kyn::app::conv {

std::string requestFailureMessage(std::string_view text) {
  std::string t = trimSpace(text);
  if (t.empty()) return "请求失败";
  // Tested ahead of the prefix, so a text that already starts with 请求失败 but mentions the deadline
  // still becomes the timeout text.
  if (toLowerASCII(t).find("context deadline exceeded") != std::string::npos) return "请求超时";
  if (t.starts_with("请求失败")) return t;
  return "请求失败：" + t;
}

std::string runtimeSummaryForMessage(const ChatMessage& message) {
  if (message.RuntimeEvents.empty()) return {};
  std::string step = trimSpace(message.RuntimeEvents.back().Title);
  if (step.empty()) step = "运行步骤";
  std::string count = std::to_string(message.RuntimeEvents.size()) + " 个步骤";
  std::string state = toLowerASCII(trimSpace(message.State));
  // A completed message shows its step count, unless the last step's title starts with "验收 "; then
  // that title is shown.
  if (state == "completed") return "已完成 | " + (step.starts_with("验收 ") ? step : count);
  if (state == "failed") {
    // When the message has such an ending, its text takes the place of the last step.
    if (const ThreadItem* end = userEnding(message)) return trimSpace(end->Text) + " | " + count;
    return "失败 | 最近一步：" + step;
  }
  if (state == "waiting") return "等待操作 | " + step;
  return "正在运行 | " + step;
}

}  // namespace kyn::app::conv
