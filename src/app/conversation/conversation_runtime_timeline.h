#pragma once
// Which runtime events of a turn become timeline entries of the assistant
// message, and with which type, title, detail and status. Pure functions of the
// event and its message text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapter/event.h"
#include "base/json.h"

namespace kyn::app::conv {

// The four texts of a timeline entry.
struct RuntimeTimelineEntry {
  std::string Type;
  std::string Title;
  std::string Detail;
  std::string Status;
  bool operator==(const RuntimeTimelineEntry&) const = default;
};

// nullopt when the event gets no entry.
std::optional<RuntimeTimelineEntry> runtimeEventFromAdapterEvent(std::string_view message, const adapter::Event& event);
// (title, detail) of a completed turn's entry.
std::pair<std::string, std::string> runtimeCompletionEvent(const Json& payload, std::string_view message);
std::string runtimeEventDetail(const Json& payload, std::string_view message);
// The kind of the payload's item, trimmed and lower-cased; "" without one.
std::string runtimeItemKind(const Json& payload);
// Never blank: `defaultTitle`, or "<defaultTitle>：<tool name>".
std::string runtimeToolTitle(const Json& payload, std::string_view defaultTitle);
// Agent text and plans reach the front end as items, so they get no entry.
bool isContentItemKind(std::string_view kind);

}  // namespace kyn::app::conv
