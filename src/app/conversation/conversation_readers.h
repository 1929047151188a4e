#pragma once
// Typed values out of kyn-core's event payloads and stored message metadata.
// A value of the wrong shape reads as empty, zero or absent; nothing throws.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/conversation_records.h"
#include "base/json.h"

namespace kyn::app::conv {

using Keys = std::initializer_list<std::string_view>;

std::string runtimeStringValue(const Json& object, Keys keys);
std::string runtimeNestedStringValue(const Json& object, Keys keys);
std::vector<std::string> runtimeNestedStringSliceValue(const Json& object, Keys keys);

std::string metadataString(const Json& value);
std::optional<std::vector<std::string>> metadataStringSlice(const Json& value);
std::optional<Json> metadataMap(const Json& value);
std::optional<std::vector<RuntimeEvent>> metadataRuntimeEvents(const Json& value);
RuntimeEvent runtimeEventFromMetadata(const Json& object);
std::optional<MessageChangeSet> metadataChangeSet(const Json& value);
std::optional<TurnRollback> metadataTurnRollback(const Json& value);
std::optional<ContextBreakdown> metadataBreakdown(const Json& value);

// The member `key` of an object, or null.
const Json& member(const Json& object, std::string_view key);

}  // namespace kyn::app::conv
