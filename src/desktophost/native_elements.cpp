// Reading a window's element tree and acting on one element. Secure fields are listed without
// value or actions and their subtrees are never read.

#include <cstring>
#include <deque>

#include "base/text.h"
#include "desktophost/native_platform.h"
#include "desktophost/types.h"

namespace kyn::desktophost::native {

namespace {

constexpr size_t kMaxElements = 256;
constexpr size_t kMaxQueued = 512;
constexpr unsigned kMaxDepth = 12;
constexpr double kInspectBudget = 3.0;

bool roleOf(AtspiAccessible* a, AtspiRole& role) {
  GError* err = nullptr;
  role = atspi_accessible_get_role(a, &err);
  if (err) {
    g_error_free(err);
    return false;
  }
  return true;
}

bool textRole(AtspiRole r) {
  return r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_COMBO_BOX || r == ATSPI_ROLE_SPIN_BUTTON ||
         r == ATSPI_ROLE_PARAGRAPH || r == ATSPI_ROLE_TERMINAL;
}

bool editableRole(AtspiRole r) {
  return r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_COMBO_BOX;
}

std::string textValue(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (!text) return {};
  GError* err = nullptr;
  gchar* s = atspi_text_get_text(text, 0, -1, &err);
  g_object_unref(text);
  if (err) g_error_free(err);
  std::string out = clampText(s);
  g_free(s);
  return out;
}

std::string stringAttr(gchar* (*get)(AtspiAccessible*, GError**), AtspiAccessible* a) {
  GError* err = nullptr;
  gchar* s = get(a, &err);
  if (err) g_error_free(err);
  std::string out = clampText(s);
  g_free(s);
  return out;
}

// Elements of one process share its bus connection, so comparing connections needs no request.
bool sameProcess(AtspiAccessible* a, AtspiAccessible* b) {
  auto* x = ATSPI_OBJECT(a);
  auto* y = ATSPI_OBJECT(b);
  return x->app && y->app && x->app->bus_name && y->app->bus_name &&
         std::strcmp(x->app->bus_name, y->app->bus_name) == 0;
}

// The window an element belongs to: the ancestor whose parent is the application.
Ref windowOf(AtspiAccessible* a) {
  Ref cur(static_cast<AtspiAccessible*>(g_object_ref(a)));
  for (int depth = 0; depth < 64 && cur; ++depth) {
    GError* err = nullptr;
    Ref parent(atspi_accessible_get_parent(cur.get(), &err));
    if (err) {
      g_error_free(err);
      return {};
    }
    if (!parent) return {};
    AtspiRole role;
    if (roleOf(parent.get(), role) && role == ATSPI_ROLE_APPLICATION) return cur;
    cur = parent;
  }
  return {};
}

}  // namespace

ElementFacts readFacts(AtspiAccessible* a) {
  ElementFacts f;
  f.hasRole = roleOf(a, f.role);
  if (AtspiStateSet* set = atspi_accessible_get_state_set(a)) {
    f.enabled = atspi_state_set_contains(set, ATSPI_STATE_ENABLED);
    f.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
    g_object_unref(set);
  }
  return f;
}

bool secureField(const ElementFacts& f) {
  return !f.hasRole || f.role == ATSPI_ROLE_PASSWORD_TEXT;
}

Json actionList(AtspiAccessible* a, const ElementFacts& f, int* pressIndex) {
  Json out = Json::array();
  if (pressIndex) *pressIndex = -1;
  if (secureField(f) || !f.enabled) return out;
  if (AtspiAction* action = atspi_accessible_get_action_iface(a)) {
    GError* err = nullptr;
    int n = atspi_action_get_n_actions(action, &err);
    if (err) {
      g_error_free(err);
      n = 0;
    }
    for (int i = 0; i < n; ++i) {
      gchar* name = atspi_action_get_action_name(action, i, nullptr);
      bool press =
          name && (EqualFoldAscii(name, "click") || EqualFoldAscii(name, "press") || EqualFoldAscii(name, "activate"));
      g_free(name);
      if (press) {
        out.push_back(kActionPress);
        if (pressIndex) *pressIndex = i;
        break;
      }
    }
    g_object_unref(action);
  }
  if (editableRole(f.role) && f.editable) {
    if (AtspiEditableText* e = atspi_accessible_get_editable_text_iface(a)) {
      out.push_back(kActionSetValue);
      g_object_unref(e);
    }
  }
  return out;
}

Code inspect(WindowEntry& w, uintptr_t token, Json& out) {
  w.elements.clear();
  atspi_accessible_clear_cache(w.element.get());
  struct Entry {
    Ref element;
    unsigned depth;
  };
  std::deque<Entry> queue;
  queue.push_back({w.element, 0});
  std::vector<Ref> seen;
  Json list = Json::array();
  bool truncated = false;
  double deadline = uptime() + kInspectBudget;
  size_t queued = 1;
  setTimeout(200);
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    if (cancelled(token)) return code::kCancelled;
    if (list.size() >= kMaxElements || uptime() >= deadline) {
      truncated = true;
      break;
    }
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == entry.element;
    if (dup) continue;
    seen.push_back(entry.element);
    AtspiAccessible* a = entry.element.get();
    if (!sameProcess(a, w.element.get())) return code::kStaleElement;
    ElementFacts facts = readFacts(a);
    bool secure = secureField(facts);
    std::string id = newUUID();
    w.elements[id] = entry.element;
    gchar* roleName = facts.hasRole ? atspi_role_get_name(facts.role) : nullptr;
    std::string roleText = clampText(roleName);
    g_free(roleName);
    list.push_back(Json{{"id", id},
                        {"role", roleText},
                        {"title", stringAttr(&atspi_accessible_get_name, a)},
                        {"description", stringAttr(&atspi_accessible_get_description, a)},
                        {"value", !secure && facts.hasRole && textRole(facts.role) ? textValue(a) : std::string()},
                        {"secure", secure},
                        {"enabled", facts.enabled},
                        {"actions", actionList(a, facts)}});
    if (secure) continue;
    GError* err = nullptr;
    int n = atspi_accessible_get_child_count(a, &err);
    if (err) {
      Code c = mapError(err);
      g_error_free(err);
      return c;
    }
    if (n <= 0) continue;
    if (entry.depth >= kMaxDepth) {
      truncated = true;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (queued >= kMaxQueued) {
        truncated = true;
        break;
      }
      GError* ce = nullptr;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &ce);
      if (ce) {
        Code c = mapError(ce);
        g_error_free(ce);
        if (child) g_object_unref(child);
        return c;
      }
      if (!child) return code::kAXFailure;
      queue.push_back({Ref(child), entry.depth + 1});
      ++queued;
    }
  }
  out = Json{{"elements", list}, {"truncated", truncated}};
  return {};
}

Code perform(EngineHost& host, WindowEntry& w, const Json& command, uintptr_t token) {
  auto id = command.find("element_id");
  auto action = command.find("action");
  if (id == command.end() || !id->is_string() || action == command.end() || !action->is_string()) {
    return code::kInvalidRequest;
  }
  auto it = w.elements.find(id->get<std::string>());
  if (it == w.elements.end()) return code::kStaleElement;
  Ref element = it->second;
  setTimeout(200);
  AtspiAccessible* a = element.get();
  atspi_accessible_clear_cache(a);
  if (!sameProcess(a, w.element.get())) return code::kStaleElement;
  if (!(element == w.element)) {
    Ref win = windowOf(a);
    if (!win || !(win == w.element)) return code::kStaleElement;
  }
  int pressIndex = -1;
  Json offered = actionList(a, readFacts(a), &pressIndex);
  std::string name = action->get<std::string>();
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) return code::kActionUnsupported;
  int frontmost = frontmostPID(host);
  if (frontmost == w.app.pid) return code::kTargetForeground;
  if (frontmost < 1) return code::kAXFailure;
  int px = 0, py = 0;
  if (!pointer(host, px, py)) return code::kAXFailure;
  if (cancelled(token)) return code::kCancelled;

  bool ok = false;
  GError* err = nullptr;
  if (name == kActionPress) {
    AtspiAction* act = atspi_accessible_get_action_iface(a);
    if (act && pressIndex >= 0) ok = atspi_action_do_action(act, pressIndex, &err);
    if (act) g_object_unref(act);
  } else if (name == kActionSetValue) {
    std::string value;
    if (auto v = command.find("value"); v != command.end() && v->is_string()) value = v->get<std::string>();
    AtspiEditableText* e = atspi_accessible_get_editable_text_iface(a);
    if (e) ok = atspi_editable_text_set_text_contents(e, value.c_str(), &err);
    if (e) g_object_unref(e);
  } else {
    return code::kActionUnsupported;
  }
  if (err) {
    ok = false;
    g_error_free(err);
  }
  w.elements.clear();
  if (!ok || cancelled(token)) return code::kActionUncertain;
  if (frontmostPID(host) != frontmost) return code::kFocusChanged;
  int qx = 0, qy = 0;
  if (!pointer(host, qx, qy) || qx != px || qy != py) return code::kInputChanged;
  return {};
}

}  // namespace kyn::desktophost::native
