#pragma once
// Building blocks of the agent's page actions: scripts injected into the page,
// the key-combination parser and argument readers.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kyn::browserhost {

struct KeyDef {
  std::string Key;
  std::string Code;
  int KeyCode = 0;
  bool operator==(const KeyDef&) const = default;
};

struct ComboKeys {
  std::vector<std::string> Modifiers;  // "ctrl", "alt", "shift", "meta" in the given order
  std::string Main;
};

// Script expression that yields the element named by ref (first) or selector, or null.
std::string findElJS(const std::string& ref, const std::string& selector);
std::string clickJS(const std::string& ref, const std::string& selector, double x, double y);
std::string typeJS(const std::string& ref, const std::string& selector, const std::string& text, bool submit);
std::string pressJS(const std::string& ref, const std::string& selector, const ComboKeys& combo);
std::string scrollJS(const std::string& ref, const std::string& selector, double dx, double dy);
std::string hoverJS(const std::string& ref, const std::string& selector);
std::string selectJS(const std::string& ref, const std::string& selector, const std::vector<std::string>& values);
std::string waitTextJS(const std::string& text);
std::string waitSelectorJS(const std::string& selector);

Result<ComboKeys> parseComboKeys(const std::string& combo);
KeyDef mainKeyDef(const std::string& key);

// Element mode waits for a condition, pause mode just sleeps.
enum class WaitMode { Element, Pause };
int64_t waitTimeoutMs(const Json& args, WaitMode mode);

// The page's verdict: a reply carrying "ok":true (with or without a space).
bool evalFlagOK(const std::string& reply);

// Argument readers: a value of the wrong type counts as empty or 0.
std::string argString(const Json& args, const char* key);
double argNumber(const Json& args, const char* key);
int64_t argInt(const Json& args, const char* key);  // floating values truncated toward 0

}  // namespace kyn::browserhost
