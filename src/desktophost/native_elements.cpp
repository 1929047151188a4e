// Reading a window's element tree and acting on one element. Secure fields are listed without
// value or actions and their subtrees are never read.

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "desktophost/native_platform.h"
#include "desktophost/types.h"

namespace kyn::desktophost::native {

namespace {

// These limits bound one inspection. kMaxElements caps the listed elements. kMaxQueued counts the
// window plus each child ever queued, duplicates included. kMaxDepth counts from the window at 0,
// so an element at depth 12 is still listed but its children are not queued. A window with exactly
// 256 elements and nothing left in the queue is not marked truncated by the element cap.
constexpr size_t kMaxElements = 256;
constexpr size_t kMaxQueued = 512;
constexpr unsigned kMaxDepth = 12;
// Added to uptime() when the walk starts and compared between waves, so a wave that has begun is
// finished even if the deadline passes meanwhile.
constexpr double kInspectBudget = 3.0;

// Success is judged by the GError, not by the role value. Callers must not use `role` after false;
// readFacts records the outcome in hasRole, and secureField depends on it.
bool roleOf(AtspiAccessible* a, AtspiRole& role) {
  GError* err = nullptr;
  role = atspi_accessible_get_role(a, &err);
  if (err) {
    g_error_free(err);
    return false;
  }
  return true;
}

// Roles whose text is shown as the value. This is wider than editableRole: a spin button,
// paragraph or terminal shows its text but is not offered set_value.
bool textRole(AtspiRole r) {
  return r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_COMBO_BOX || r == ATSPI_ROLE_SPIN_BUTTON ||
         r == ATSPI_ROLE_PARAGRAPH || r == ATSPI_ROLE_TERMINAL;
}

// Toolkits name the main action differently, so these three names, in any ASCII case, all become
// the single action kActionPress.
bool isPress(std::string_view action) {
  return EqualFoldAscii(action, "click") || EqualFoldAscii(action, "press") || EqualFoldAscii(action, "activate");
}

bool editableRole(AtspiRole r) {
  return r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_COMBO_BOX;
}

std::string textValue(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (!text) return {};
  GError* err = nullptr;
  // An end offset of -1 asks for the text up to its end. The interface reference is released right
  // after the call, and the returned string is freed once clampText has made the copy.
  gchar* s = atspi_text_get_text(text, 0, -1, &err);
  g_object_unref(text);
  if (err) g_error_free(err);
  std::string out = clampText(s);
  g_free(s);
  return out;
}

// Takes the libatspi getter as a parameter, so name and description share the same cleanup of
// error and string. A failed read is not reported to the caller.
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
  // If either side has no application or bus name the answer is false, so an element whose process
  // cannot be established is treated as foreign.
  return x->app && y->app && x->app->bus_name && y->app->bus_name &&
         std::strcmp(x->app->bus_name, y->app->bus_name) == 0;
}

// The window an element belongs to: the ancestor whose parent is the application.
Ref windowOf(AtspiAccessible* a) {
  // Takes a reference of its own, because `a` is only borrowed and the loop replaces `cur` at each
  // step up. The bound of 64 steps ends the climb even if the parent links form a cycle.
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
    // The parent is tested, not `cur`, so what is returned is the child directly below the
    // application. If the parent's role cannot be read, the climb simply goes on from it.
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

// An element whose role could not be read counts as secure, since it might be a password field.
// That one answer withholds its value, its actions and its subtree.
bool secureField(const ElementFacts& f) {
  return !f.hasRole || f.role == ATSPI_ROLE_PASSWORD_TEXT;
}

// Lists kActionPress and kActionSetValue where the element offers them; secure and disabled
// elements get an empty list. `pressIndex` receives the action's position in the application's own
// list, which perform needs to trigger it: for actions "menu", "click" it becomes 1, and without a
// match it stays -1.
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
      bool press = name && isPress(name);
      g_free(name);
      if (press) {
        out.push_back(kActionPress);
        if (pressIndex) *pressIndex = i;
        // The first matching action wins, so an element offering both "click" and "activate" lists
        // press once.
        break;
      }
    }
    g_object_unref(action);
  }
  // Both the role and the editable state are required, so a read-only entry still shows its text
  // but is not offered set_value. The interface is fetched only to see that it exists.
  if (editableRole(f.role) && f.editable) {
    if (AtspiEditableText* e = atspi_accessible_get_editable_text_iface(a)) {
      out.push_back(kActionSetValue);
      g_object_unref(e);
    }
  }
  return out;
}

namespace {

// What the list shows of one element, and how many children it has.
struct ElementRead {
  Ref element;
  unsigned depth = 0;
  ElementFacts facts;
  std::string title;
  std::string description;
  std::string value;
  Json actions = Json::array();
  int children = 0;
  Code childrenError;       // the child count could not be read
  bool collection = false;  // it hands out its children in one call
};

// One request after another, as libatspi asks them: a bus round trip for every property.
void readOneByOne(ElementRead& r) {
  AtspiAccessible* a = r.element.get();
  r.facts = readFacts(a);
  bool secure = secureField(r.facts);
  r.title = stringAttr(&atspi_accessible_get_name, a);
  r.description = stringAttr(&atspi_accessible_get_description, a);
  if (!secure && r.facts.hasRole && textRole(r.facts.role)) r.value = textValue(a);
  r.actions = actionList(a, r.facts);
  // Returning here leaves `children` at 0 for a secure element. Its title and description have
  // been read by now and do appear in the list.
  if (secure) return;
  GError* err = nullptr;
  r.children = atspi_accessible_get_child_count(a, &err);
  if (err) {
    r.childrenError = mapError(err);
    g_error_free(err);
  }
}

// --- many requests at once ------------------------------------------------------

struct Reply {
  DBusMessage* msg = nullptr;
  Reply() = default;
  explicit Reply(DBusMessage* m) : msg(m) {}
  Reply(Reply&& o) noexcept : msg(std::exchange(o.msg, nullptr)) {}
  Reply& operator=(Reply&& o) noexcept {
    std::swap(msg, o.msg);
    return *this;
  }
  ~Reply() {
    if (msg) dbus_message_unref(msg);
  }
  // False for a null message as well as for an error reply, which is also how libdbus reports a
  // timeout. Callers therefore need one test for all failures.
  bool ok() const { return msg && dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_METHOD_RETURN; }
};

// The caller owns the returned message and passes it to askAll, which releases it. It reads `app`
// without a check, so it may only be used on elements that have passed sameProcess.
DBusMessage* request(AtspiAccessible* a, const char* iface, const char* method) {
  auto* o = ATSPI_OBJECT(a);
  return dbus_message_new_method_call(o->app->bus_name, o->path, iface, method);
}

// Sends every request before waiting for any answer: an application answers them in order, so a
// whole wave of elements costs about one round trip instead of one per property.
std::vector<Reply> askAll(const std::vector<DBusMessage*>& requests, int timeoutMs) {
  DBusConnection* bus = atspi_get_a11y_bus();
  std::vector<DBusPendingCall*> pending(requests.size(), nullptr);
  for (size_t i = 0; i < requests.size(); ++i) {
    // Answers keep the positions of their requests: a null message, a missing bus or a failed send
    // leaves an empty Reply in that slot. Callers rely on this when they compute reply indexes.
    if (bus && requests[i]) dbus_connection_send_with_reply(bus, requests[i], &pending[i], timeoutMs);
    if (requests[i]) dbus_message_unref(requests[i]);
  }
  if (bus) dbus_connection_flush(bus);
  std::vector<Reply> out(requests.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!pending[i]) continue;
    // Waiting in order costs little, since the requests are all under way already; blocking on one
    // call lets the others' answers arrive too.
    dbus_pending_call_block(pending[i]);
    out[i] = Reply(dbus_pending_call_steal_reply(pending[i]));
    dbus_pending_call_unref(pending[i]);
  }
  return out;
}

// The reply's first argument, when the reply is an answer.
bool firstArg(const Reply& r, DBusMessageIter& it) {
  return r.ok() && dbus_message_iter_init(r.msg, &it);
}

bool getUint(DBusMessageIter& it, uint32_t& v) {
  // The type is checked before get_basic, because libdbus writes as many bytes as the wire type
  // has, whatever the destination can hold. The same holds for the readers below.
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return false;
  dbus_message_iter_get_basic(&it, &v);
  return true;
}

bool getInt(DBusMessageIter& it, int& v) {
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32) return false;
  dbus_int32_t n = 0;
  dbus_message_iter_get_basic(&it, &n);
  v = n;
  return true;
}

bool getString(DBusMessageIter& it, std::string& v) {
  // Object paths have a D-Bus type of their own and are refused here; getPath reads those.
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return false;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&it, &s);
  v = clampText(s);
  return true;
}

// Calls `each` with an iterator on every element of the array at `it`.
template <class Fn>
bool forEachIn(DBusMessageIter& it, Fn each) {
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return false;
  DBusMessageIter arr;
  dbus_message_iter_recurse(&it, &arr);
  while (dbus_message_iter_get_arg_type(&arr) != DBUS_TYPE_INVALID) {
    each(arr);
    dbus_message_iter_next(&arr);
  }
  return true;
}

struct Interfaces {
  bool action = false, text = false, editableText = false, collection = false;
};

// What an element's first requests tell of it, or what its application's cache tells at once.
struct Known {
  uint32_t role = 0;
  std::vector<uint32_t> states;
  std::string name;
  std::string description;
  int children = 0;
  Interfaces ifaces;
};

bool getStates(DBusMessageIter& it, std::vector<uint32_t>& words) {
  return forEachIn(it, [&](DBusMessageIter& e) {
    uint32_t w = 0;
    // State words are collected in their order, as the bit test in readBatched depends on it: the
    // first word holds states 0 to 31, the second 32 to 63.
    if (getUint(e, w)) words.push_back(w);
  });
}

bool getInterfaces(DBusMessageIter& it, Interfaces& out) {
  return forEachIn(it, [&](DBusMessageIter& e) {
    std::string name;
    if (!getString(e, name)) return;
    // The flags are only ever switched on, so the order of the interface names does not matter and
    // unknown names are ignored.
    out.action = out.action || name == ATSPI_DBUS_INTERFACE_ACTION;
    out.text = out.text || name == ATSPI_DBUS_INTERFACE_TEXT;
    out.editableText = out.editableText || name == ATSPI_DBUS_INTERFACE_EDITABLE_TEXT;
    out.collection = out.collection || name == ATSPI_DBUS_INTERFACE_COLLECTION;
  });
}

// Name, description and child count from the element's properties, read in one call.
bool getProperties(DBusMessageIter& it, Known& k) {
  // Each flag records that its property was present with the expected type. If one of the three is
  // missing the whole read fails, and the element is then read one request at a time instead of
  // being listed with a gap.
  bool name = false, description = false, count = false;
  bool ok = forEachIn(it, [&](DBusMessageIter& entry) {
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_DICT_ENTRY) return;
    DBusMessageIter kv, var;
    dbus_message_iter_recurse(&entry, &kv);
    std::string key;
    if (!getString(kv, key)) return;
    dbus_message_iter_next(&kv);
    if (dbus_message_iter_get_arg_type(&kv) != DBUS_TYPE_VARIANT) return;
    dbus_message_iter_recurse(&kv, &var);
    if (key == "Name") name = getString(var, k.name);
    if (key == "Description") description = getString(var, k.description);
    if (key == "ChildCount") count = getInt(var, k.children);
  });
  return ok && name && description && count;
}

// Every action's name at once, in their order.
bool getActionNames(DBusMessageIter& it, std::vector<std::string>& names) {
  return forEachIn(it, [&](DBusMessageIter& e) {
    if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRUCT) return;
    DBusMessageIter field;
    dbus_message_iter_recurse(&e, &field);
    std::string name;
    getString(field, name);
    // A struct whose name is not a string still adds an empty entry, which matches no press name.
    names.push_back(name);
  });
}

// The object path of an element reference (so) at `it`.
bool getPath(DBusMessageIter& it, std::string& path) {
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT) return false;
  DBusMessageIter ref;
  dbus_message_iter_recurse(&it, &ref);
  // Steps over the first field, the application's bus name; only the path is needed, because
  // lookups stay within one application.
  dbus_message_iter_next(&ref);
  if (dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_OBJECT_PATH) return false;
  const char* p = nullptr;
  dbus_message_iter_get_basic(&ref, &p);
  path = p ? p : "";
  return true;
}

// Everything the application's accessibility cache holds, by object path, in one request: role,
// name, description, states, interfaces and child count of each element, read from the widgets
// as they are now. Empty when the application keeps no such cache or answers in another form.
std::map<std::string, Known> applicationCache(AtspiAccessible* window, int timeoutMs) {
  std::map<std::string, Known> out;
  auto* o = ATSPI_OBJECT(window);
  std::vector<DBusMessage*> ask{
      dbus_message_new_method_call(o->app->bus_name, "/org/a11y/atspi/cache", ATSPI_DBUS_INTERFACE_CACHE, "GetItems")};
  auto replies = askAll(ask, timeoutMs);
  const Reply& r = replies[0];
  // The whole signature must match before an item is opened. The chain of reads below walks fields
  // by position, so another layout would put values in the wrong places.
  if (!r.ok() || std::strcmp(dbus_message_get_signature(r.msg), "a((so)(so)(so)iiassusau)") != 0) return out;
  DBusMessageIter it;
  dbus_message_iter_init(r.msg, &it);
  forEachIn(it, [&](DBusMessageIter& item) {
    DBusMessageIter f;
    dbus_message_iter_recurse(&item, &f);
    std::string path;
    Known k;
    int index = 0;
    // The first reference is the element itself. Two steps pass over the second and third
    // references, and the next one reaches the index, which is read only to check its type. The &&
    // chain stops at the first field that fails, and that item is then left out.
    bool ok = getPath(f, path) && dbus_message_iter_next(&f) && dbus_message_iter_next(&f) &&
              dbus_message_iter_next(&f) && getInt(f, index) && dbus_message_iter_next(&f) && getInt(f, k.children) &&
              dbus_message_iter_next(&f) && getInterfaces(f, k.ifaces) && dbus_message_iter_next(&f) &&
              getString(f, k.name) && dbus_message_iter_next(&f) && getUint(f, k.role) && dbus_message_iter_next(&f) &&
              getString(f, k.description) && dbus_message_iter_next(&f) && getStates(f, k.states);
    if (ok) out[path] = std::move(k);
  });
  return out;
}

// What readOneByOne reads, for a whole wave of elements: what the application's cache does not
// hold is asked for all at once, then the action names and texts all at once. An element that
// does not answer as asked is read one request at a time after all, so every failure keeps the
// meaning it has there.
void readBatched(std::vector<ElementRead>& wave, const std::map<std::string, Known>& cache, int timeoutMs) {
  std::vector<std::optional<Known>> known(wave.size());
  std::vector<DBusMessage*> first;
  std::vector<size_t> asking;
  for (size_t i = 0; i < wave.size(); ++i) {
    AtspiAccessible* a = wave[i].element.get();
    // The path alone is a sufficient key because inspectWith admits only elements of the window's
    // own process, and a path is unique within one bus connection.
    if (auto it = cache.find(ATSPI_OBJECT(a)->path); it != cache.end()) {
      known[i] = it->second;
      continue;
    }
    // `asking` maps each group of four requests back to its element. The order role, state,
    // properties, interfaces is fixed by the reply indexes below: for k = 2 the replies are 8, 9,
    // 10 and 11.
    asking.push_back(i);
    first.push_back(request(a, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole"));
    first.push_back(request(a, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState"));
    DBusMessage* props = request(a, DBUS_INTERFACE_PROPERTIES, "GetAll");
    const char* iface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
    if (props) dbus_message_append_args(props, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
    first.push_back(props);
    first.push_back(request(a, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetInterfaces"));
  }
  auto replies = askAll(first, timeoutMs);
  for (size_t k = 0; k < asking.size(); ++k) {
    Known got;
    DBusMessageIter role, states, props, ifaces;
    // Either all four answers are usable or `known` stays empty for this element, so facts from a
    // partial answer are never mixed into the list.
    if (firstArg(replies[4 * k], role) && getUint(role, got.role) && firstArg(replies[4 * k + 1], states) &&
        getStates(states, got.states) && firstArg(replies[4 * k + 2], props) && getProperties(props, got) &&
        firstArg(replies[4 * k + 3], ifaces) && getInterfaces(ifaces, got.ifaces))
      known[asking[k]] = std::move(got);
  }

  // The second round has to wait for the first, because role, states and interfaces decide what
  // may be asked. In particular, no text request is sent for a password field.
  std::vector<DBusMessage*> second;
  std::vector<std::pair<size_t, bool>> asked;  // element, and whether it asked for actions
  for (size_t i = 0; i < wave.size(); ++i) {
    ElementRead& e = wave[i];
    if (!known[i]) {
      e = ElementRead{.element = e.element, .depth = e.depth};
      readOneByOne(e);
      continue;
    }
    const Known& k = *known[i];
    auto has = [&](AtspiStateType st) {
      // State n is bit n % 32 of word n / 32: state 40 is bit 8 of word 1. A state beyond the
      // words received counts as not set.
      return size_t(st) / 32 < k.states.size() && (k.states[st / 32] >> (st % 32) & 1);
    };
    e.facts = ElementFacts{.hasRole = true,
                           .role = static_cast<AtspiRole>(k.role),
                           .enabled = has(ATSPI_STATE_ENABLED),
                           .editable = has(ATSPI_STATE_EDITABLE)};
    e.title = k.name;
    e.description = k.description;
    // The count is taken over for secure elements too; inspectWith skips their children before it
    // looks at it.
    e.children = k.children;
    e.collection = k.ifaces.collection;
    bool secure = secureField(e.facts);
    if (!secure && textRole(e.facts.role) && k.ifaces.text) {
      DBusMessage* m = request(e.element.get(), ATSPI_DBUS_INTERFACE_TEXT, "GetText");
      dbus_int32_t from = 0, to = -1;
      if (m) dbus_message_append_args(m, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
      second.push_back(m);
      asked.emplace_back(i, false);
    }
    if (!secure && e.facts.enabled && k.ifaces.action) {
      second.push_back(request(e.element.get(), ATSPI_DBUS_INTERFACE_ACTION, "GetActions"));
      asked.emplace_back(i, true);
    }
  }
  auto more = askAll(second, timeoutMs);
  std::vector<std::optional<std::vector<std::string>>> actionNames(wave.size());
  for (size_t k = 0; k < asked.size(); ++k) {
    auto [i, actions] = asked[k];
    DBusMessageIter it;
    if (!actions) {
      // A text that cannot be read shows no value, as one by one.
      if (firstArg(more[k], it)) getString(it, wave[i].value);
      continue;
    }
    std::vector<std::string> names;
    if (firstArg(more[k], it) && getActionNames(it, names)) actionNames[i] = std::move(names);
  }
  for (size_t i = 0; i < wave.size(); ++i) {
    ElementRead& e = wave[i];
    if (!known[i]) continue;
    const Interfaces& ifaces = known[i]->ifaces;
    if (secureField(e.facts) || !e.facts.enabled) continue;
    // The interface is there but the names did not arrive, so this element's actions are asked for
    // again through libatspi, which does not affect the rest of the wave.
    if (ifaces.action && !actionNames[i]) {
      e.actions = actionList(e.element.get(), e.facts);
      continue;
    }
    if (ifaces.action) {
      for (const auto& name : *actionNames[i]) {
        if (isPress(name)) {
          e.actions.push_back(kActionPress);
          break;
        }
      }
    }
    // Press goes in before set_value, the same order as in actionList, so both ways of reading
    // give identical lists.
    if (editableRole(e.facts.role) && e.facts.editable && ifaces.editableText) e.actions.push_back(kActionSetValue);
  }
}

// All of an element's children in one call, in their order, where the element offers them as a
// collection; nothing when it does not give exactly its `n` children.
void childrenAtOnce(AtspiAccessible* a, int n, std::vector<Ref>& out) {
  // A rule without conditions, built on first use and kept for the life of the process, since it
  // is the same for each call.
  static AtspiMatchRule* any =
      atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                           ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
  GError* err = nullptr;
  GArray* got =
      atspi_collection_get_matches(ATSPI_COLLECTION(a), any, ATSPI_Collection_SORT_ORDER_CANONICAL, n, FALSE, &err);
  if (err) g_error_free(err);
  if (!got) return;
  for (guint i = 0; i < got->len; ++i) {
    auto* child = g_array_index(got, AtspiAccessible*, i);
    // The reference held by the array passes to the Ref. Freeing the array later releases only its
    // storage.
    if (child) out.emplace_back(child);
  }
  // All or nothing: a null entry, an error or a different count empties `out`. With n = 5 and four
  // results the caller sees an empty vector and fetches the children by index, so it never pairs
  // an index with the wrong child.
  if (err || out.size() != size_t(n) || got->len != guint(n)) out.clear();
  g_array_free(got, TRUE);
}

}  // namespace

// Walks the window's tree breadth first and fills `out` and w.elements, the map from new ids to
// elements that perform looks up. Clearing the map first makes ids of an earlier inspection stale.
// On an error or cancellation `out` is left untouched, so callers must check the code before using
// it. With `oneByOne` each wave holds one element and is read by readOneByOne.
Code inspectWith(WindowEntry& w, uintptr_t token, Json& out, bool oneByOne) {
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
  std::map<std::string, Known> cache;
  if (!oneByOne) cache = applicationCache(w.element.get(), 1000);
  while (!queue.empty()) {
    if (cancelled(token)) return code::kCancelled;
    if (list.size() >= kMaxElements || uptime() >= deadline) {
      truncated = true;
      break;
    }
    // The next elements in breadth-first order, as many as the list still takes.
    std::vector<ElementRead> wave;
    // The wave counts toward the cap as well: with 200 elements listed, at most 56 more are taken,
    // so the list cannot exceed kMaxElements.
    while (!queue.empty() && list.size() + wave.size() < kMaxElements) {
      Entry entry = std::move(queue.front());
      queue.pop_front();
      bool dup = false;
      // An element reachable by two routes is listed once, and a cycle in the tree cannot keep the
      // walk going. The scan is linear, but `seen` grows only with elements put into a wave.
      for (const auto& s : seen) dup = dup || s == entry.element;
      if (dup) continue;
      seen.push_back(entry.element);
      // An element of another process ends the whole inspection instead of being skipped. It also
      // secures the application pointer and bus name that readBatched uses.
      if (!sameProcess(entry.element.get(), w.element.get())) return code::kStaleElement;
      wave.push_back({.element = entry.element, .depth = entry.depth});
      if (oneByOne) break;
    }
    if (oneByOne) {
      for (auto& e : wave) readOneByOne(e);
    } else {
      // The waiting time grows with the wave: 204 ms for one element and 1224 ms for 256.
      readBatched(wave, cache, 200 + int(wave.size()) * 4);
    }
    for (auto& e : wave) {
      bool secure = secureField(e.facts);
      std::string id = newUUID();
      w.elements[id] = e.element;
      gchar* roleName = e.facts.hasRole ? atspi_role_get_name(e.facts.role) : nullptr;
      std::string roleText = clampText(roleName);
      g_free(roleName);
      list.push_back(Json{{"id", id},
                          {"role", roleText},
                          {"title", e.title},
                          {"description", e.description},
                          {"value", e.value},
                          {"secure", secure},
                          {"enabled", e.facts.enabled},
                          {"actions", e.actions}});
      // The secure element itself is already in the list; only its subtree is passed over. This
      // must come before the child count is looked at.
      if (secure) continue;
      if (!e.childrenError.empty()) return e.childrenError;
      int n = e.children;
      if (n <= 0) continue;
      if (e.depth >= kMaxDepth) {
        truncated = true;
        continue;
      }
      AtspiAccessible* a = e.element.get();
      std::vector<Ref> kids;
      // A single child costs one request either way, so the collection call is used only for two
      // or more. `collection` is set only by readBatched, so one-by-one mode always goes by index.
      if (n > 1 && e.collection) childrenAtOnce(a, n, kids);
      for (int i = 0; i < n; ++i) {
        // The limit can cut within one element's children: with 510 queued and five children, two
        // are added and the list is marked truncated.
        if (queued >= kMaxQueued) {
          truncated = true;
          break;
        }
        if (!kids.empty()) {
          // The index is in range because childrenAtOnce returns either nothing or exactly `n`
          // entries.
          queue.push_back({kids[size_t(i)], e.depth + 1});
          ++queued;
          continue;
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
        queue.push_back({Ref(child), e.depth + 1});
        ++queued;
      }
    }
  }
  out = Json{{"elements", list}, {"truncated", truncated}};
  return {};
}

Code inspect(WindowEntry& w, uintptr_t token, Json& out) {
  return inspectWith(w, token, out, false);
}

// Performs one action on an element from the latest inspection without disturbing the user. The
// checks come first and leave the application unchanged; the foreground and pointer are recorded
// before the action and compared after it. A code returned before the action means nothing was
// done, while kActionUncertain, kFocusChanged and kInputChanged mean it may have taken effect.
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
  // Drops libatspi's cached properties so that the checks below see the element as it is now, not
  // as it was when listed.
  atspi_accessible_clear_cache(a);
  if (!sameProcess(a, w.element.get())) return code::kStaleElement;
  // The window itself needs no climb. Other elements must still lead up to this window, since they
  // may have been removed or moved to another window after the inspection.
  if (!(element == w.element)) {
    Ref win = windowOf(a);
    if (!win || !(win == w.element)) return code::kStaleElement;
  }
  int pressIndex = -1;
  // The offer is worked out afresh, so an element that has since become disabled or secure is
  // refused. The fresh `pressIndex` matters too, because action positions may have changed.
  Json offered = actionList(a, readFacts(a), &pressIndex);
  std::string name = action->get<std::string>();
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) return code::kActionUnsupported;
  int frontmost = frontmostPID(host);
  if (frontmost == w.app.pid) return code::kTargetForeground;
  if (frontmost < 1) return code::kAXFailure;
  int px = 0, py = 0;
  if (!pointer(host, px, py)) return code::kAXFailure;
  // The last point at which cancelling is clean. Once the action is sent, a cancellation can only
  // be reported as kActionUncertain.
  if (cancelled(token)) return code::kCancelled;

  bool ok = false;
  GError* err = nullptr;
  if (name == kActionPress) {
    AtspiAction* act = atspi_accessible_get_action_iface(a);
    if (act && pressIndex >= 0) ok = atspi_action_do_action(act, pressIndex, &err);
    if (act) g_object_unref(act);
  } else if (name == kActionSetValue) {
    std::string value;
    // A missing or non-string value counts as empty text, which clears the field.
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
  // Cleared whether or not the action succeeded, because it may have changed the tree. The ids are
  // spent, and a new inspection is needed before the next action.
  w.elements.clear();
  // Tested before focus and pointer: when it is unknown whether the action took effect, that
  // outranks the side effects.
  if (!ok || cancelled(token)) return code::kActionUncertain;
  if (frontmostPID(host) != frontmost) return code::kFocusChanged;
  int qx = 0, qy = 0;
  if (!pointer(host, qx, qy) || qx != px || qy != py) return code::kInputChanged;
  return {};
}

}  // namespace kyn::desktophost::native
