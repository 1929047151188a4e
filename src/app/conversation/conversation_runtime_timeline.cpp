/*
 * Turns adapter events and completed-turn payloads into the type, title, detail and status shown
 * on a message's timeline. An event's type is matched against a fixed list; events about content
 * items and unlisted types give no entry. Titles come from the tool name or the event's message,
 * with a stock text as fallback, while details are looked up in the payload first. A finished turn
 * takes a separate path through runtimeCompletionEvent, which puts a verification verdict ahead of
 * the message.
 */
#include "app/conversation/conversation_runtime_timeline.h"

#include <algorithm>

#include "app/conversation/conversation_readers.h"
#include "app/core/bridge_shared.h"
#include "app/core/path_text.h"

namespace kyn::app::conv {
namespace {

// Touches just the bytes a to z, so UTF-8 text such as a Chinese verdict passes through unchanged.
// Taking each byte as unsigned keeps bytes above 127 from comparing as negative numbers.
std::string toUpperASCII(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
  });
  return s;
}

std::string retryText(const Json& payload) {
  int64_t attempt = json::SaturatedInteger<int64_t>(member(payload, "attempt"));
  int64_t max = json::SaturatedInteger<int64_t>(member(payload, "max_attempts"));
  // The counter appears only when both numbers are positive: attempt 2 of 5 gives "（2/5）", while a
  // maximum of 0 gives the plain text instead of "2/0".
  if (attempt > 0 && max > 0) {
    return "模型连接中断，自动重试中（" + std::to_string(attempt) + "/" + std::to_string(max) + "）";
  }
  return "模型连接中断，自动重试中";
}

}  // namespace

// Compares exactly, so callers pass a kind already trimmed and lower-cased, as runtimeItemKind
// returns it.
bool isContentItemKind(std::string_view kind) {
  return kind == "agent_message" || kind == "plan";
}

std::string runtimeItemKind(const Json& payload) {
  const Json& item = member(payload, "item");
  if (!item.is_object()) return {};
  const Json& kind = member(item, "kind");
  if (kind.is_null()) return {};
  // Strings are read directly because dump() would wrap them in quotes and break the comparison;
  // other values use their JSON text, so 3 becomes "3".
  std::string text = kind.is_string() ? kind.get<std::string>() : kind.dump();
  return toLowerASCII(trimSpace(text));
}

std::string runtimeToolTitle(const Json& payload, std::string_view defaultTitle) {
  std::string name = runtimeStringValue(payload, {"tool_name", "name", "tool"});
  if (name.empty()) return std::string(defaultTitle);
  return std::string(defaultTitle) + "：" + name;
}

// The order of the keys is the priority: a payload with both command and title shows the command.
// The message is used last.
std::string runtimeEventDetail(const Json& payload, std::string_view message) {
  std::string detail = runtimeNestedStringValue(
      payload, {"summary", "display", "detail", "verification_result", "message", "text", "command", "path", "title"});
  if (!detail.empty()) return detail;
  return trimSpace(message);
}

std::optional<RuntimeTimelineEntry> runtimeEventFromAdapterEvent(std::string_view messageText,
                                                                 const adapter::Event& event) {
  const std::string type = trimSpace(event.EventType);
  const std::string message = trimSpace(messageText);
  const Json& payload = event.payloadMap();
  auto entry = [&](std::string_view kind, std::string title, std::string_view status) {
    return RuntimeTimelineEntry{std::string(kind), std::move(title), runtimeEventDetail(payload, message),
                                std::string(status)};
  };
  // The message serves as title when it is not blank. If the payload has no detail text either,
  // the same message fills both title and detail.
  auto titled = [&](std::string_view fallback) { return fallbackText(message, fallback); };
  bool contentItem = isContentItemKind(runtimeItemKind(payload));

  // Started and completed items are titled by tool name, so their message can show up just in the
  // detail; deltas use the message as title.
  if (type == "turn.item_started") {
    if (contentItem) return std::nullopt;
    return entry("tool", runtimeToolTitle(payload, "调用工具"), "running");
  }
  if (type == "turn.item_delta") {
    if (contentItem) return std::nullopt;
    return entry("tool", titled("执行工具步骤"), "running");
  }
  if (type == "tool.executing") return entry("tool", titled("执行工具步骤"), "running");
  if (type == "turn.item_completed") {
    if (contentItem) return std::nullopt;
    return entry("tool", runtimeToolTitle(payload, "工具完成"), "completed");
  }
  // Unlike turn.item_completed, these types are not checked for a content item, so they always
  // give an entry.
  if (type == "tool.executed" || type == "turn.tool_observation") {
    return entry("tool", runtimeToolTitle(payload, "工具完成"), "completed");
  }
  if (type == "turn.plan_delta") return entry("plan", titled("正在生成计划"), "running");
  if (type == "turn.request_user_input") return entry("interaction", titled("等待用户输入"), "waiting");
  if (type == "turn.tool_loop_exhausted") return entry("tool", titled("检测到重复步骤"), "blocked");
  if (type == "turn.mid_compact" || type == "turn.pre_compact") {
    return entry("reasoning", titled("正在总结现有结果"), "running");
  }
  if (type == "turn.reasoning_delta") return entry("reasoning", titled("正在推理"), "running");
  if (type == "agent.started") return entry("agent", titled("Agent 已启动"), "running");
  if (type == "agent.progress") return entry("agent", titled("Agent 正在运行"), "running");
  if (type == "agent.done") return entry("agent", titled("Agent 已完成"), "completed");
  if (type == "agent.failed") return entry("agent", titled("Agent 执行失败"), "failed");
  // The view handed to titled points into the temporary string from retryText, which lives until
  // this full expression ends.
  if (type == "turn.retry") return entry("lifecycle", titled(retryText(payload)), "running");
  if (type == "turn.error" || type == "request.failed") return entry("lifecycle", titled("请求失败"), "failed");
  return std::nullopt;
}

std::pair<std::string, std::string> runtimeCompletionEvent(const Json& payload, std::string_view messageText) {
  std::string message = trimSpace(messageText);
  std::string verdict = toUpperASCII(trimSpace(runtimeNestedStringValue(payload, {"verification_verdict"})));
  if (verdict.empty()) return {fallbackText(message, "请求已完成"), runtimeEventDetail(payload, message)};
  // Here "result" is a key of its own, so a payload whose result is the plain string "ok" gives
  // "ok" as detail.
  std::string detail = runtimeNestedStringValue(payload, {"summary", "verification_result", "message", "result"});
  if (detail.empty()) detail = fallbackText(message, "请求已完成");
  // The space after the prefix matters: runtime summaries treat "验收 通过" as a verdict but count
  // "验收通过" as an ordinary step.
  return {"验收 " + verdict, detail};
}

}  // namespace kyn::app::conv
