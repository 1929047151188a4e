// Finding windows and issuing window ids that stay the same for the same window and are never
// reused for another one, also when a new process gets an old pid.

#include <unistd.h>

#include <algorithm>

#include "desktophost/native_platform.h"
#include "desktophost/types.h"

namespace kyn::desktophost::native {

namespace {

constexpr size_t kMaxRetained = 64;
constexpr size_t kMaxApps = 512;
constexpr int kAppsPerPass = 128;
constexpr size_t kMaxAppWindows = 256;
constexpr size_t kMaxHostWindows = 256;
constexpr double kPassBudget = 3.0;

// The live table wins over the one from the previous pass. The pointer is borrowed and holds only
// as long as its entry stays in a table.
const WindowEntry* entryOf(const EngineHost& h, const std::string& id) {
  if (auto it = h.windows.find(id); it != h.windows.end()) return it->second.get();
  if (h.previous) {
    if (auto it = h.previous->find(id); it != h.previous->end()) return it->second.get();
  }
  return nullptr;
}

}  // namespace

Code listWindows(EngineHost& h, int pid, uintptr_t token, double deadline, Json& out) {
  // Forget windows whose application is gone or was relaunched.
  for (auto it = h.windows.begin(); it != h.windows.end();) {
    // Preserved ids stay even when their application is gone, because the caller of discover still
    // holds them. Using one later fails in resolveTarget.
    if (!h.preserved.contains(it->first) && !sameApp(*it->second, runningApp(it->second->app.pid))) {
      it = h.windows.erase(it);
    } else {
      ++it;
    }
  }
  auto app = runningApp(pid);
  if (!app || app->startTicks == 0 || app->bundle.empty()) return code::kTargetGone;
  std::vector<Ref> elements;
  if (Code c = applicationWindows(pid, elements); !c.empty()) return c;
  if (elements.size() > kMaxAppWindows) return code::kLimitReached;

  // Forget closed windows of this application.
  for (auto it = h.windows.begin(); it != h.windows.end();) {
    bool present =
        std::any_of(elements.begin(), elements.end(), [&](const Ref& e) { return e == it->second->element; });
    if (it->second->app.pid == pid && !h.preserved.contains(it->first) && !present) {
      it = h.windows.erase(it);
    } else {
      ++it;
    }
  }
  // These are the known ids not yet matched to a window. A match removes its id, so no id goes to
  // two windows in one listing.
  std::set<std::string> candidates;
  for (const auto& [id, w] : h.windows) {
    if (w->app.pid == pid) candidates.insert(id);
  }
  // Only discover sets previous. It fills a new table, and these entries let a window keep the id
  // it had before.
  if (h.previous) {
    for (const auto& [id, w] : *h.previous) {
      if (w->app.pid == pid) candidates.insert(id);
    }
  }

  out = Json::array();
  for (const Ref& element : elements) {
    if (cancelled(token)) return code::kCancelled;
    // The same code stands for too many windows and for no time left; discover tells them apart by
    // the clock.
    if (uptime() >= deadline) return code::kLimitReached;
    setTimeout(200);
    std::string id;
    for (const auto& cand : candidates) {
      const WindowEntry* e = entryOf(h, cand);
      // Bus name and path may come up again in a later process, so the application must match too,
      // start time included.
      if (e && sameApp(*e, app) && e->element == element) {
        id = cand;
        break;
      }
    }
    if (!id.empty()) {
      if (!h.windows.contains(id)) {
        if (h.windows.size() >= kMaxHostWindows) return code::kLimitReached;
        // An id missing from the live table can only have come from previous, so at() finds it.
        // The entry is shared, not rebuilt.
        h.windows[id] = h.previous->at(id);
      }
      candidates.erase(id);
    } else {
      if (h.windows.size() >= kMaxHostWindows) return code::kLimitReached;
      id = newUUID();
      auto entry = std::make_shared<WindowEntry>();
      entry->element = element;
      entry->app = *app;
      h.windows[id] = entry;
    }
    GError* err = nullptr;
    double started = uptime();
    gchar* name = atspi_accessible_get_name(element.get(), &err);
    // An empty title is accepted if it came quickly; a slow one is treated as a timeout.
    if (!name || !*name) timeoutAsError(started, err);
    if (err) {
      Code c = mapError(err);
      g_error_free(err);
      g_free(name);
      return c;
    }
    std::string title = clampText(name);
    g_free(name);
    out.push_back(
        Json{{"target", Json{{"pid", pid}, {"window_id", id}}}, {"title", title}, {"bundle_id", app->bundle}});
  }
  // Ids still here matched none of the reported windows. Those known only from previous are not in
  // the table, and erasing them does nothing.
  for (const auto& id : candidates) {
    if (!h.preserved.contains(id)) h.windows.erase(id);
  }
  return {};
}

namespace {

struct AppRow {
  int pid;
  std::string bundle;
};

// Role and minimised state of a listed window; false when either cannot be read.
bool windowMetadata(const Ref& element, AtspiRole& role, bool& minimized) {
  GError* err = nullptr;
  role = atspi_accessible_get_role(element.get(), &err);
  if (err) {
    g_error_free(err);
    return false;
  }
  AtspiStateSet* states = atspi_accessible_get_state_set(element.get());
  if (!states) return false;
  minimized = atspi_state_set_contains(states, ATSPI_STATE_ICONIFIED);
  g_object_unref(states);
  return true;
}

Code runningApps(std::vector<AppRow>& out) {
  out.clear();
  AtspiAccessible* d = atspi_get_desktop(0);
  if (!d) return code::kAXFailure;
  Ref desk(d);
  atspi_accessible_clear_cache(d);
  GError* err = nullptr;
  double started = uptime();
  int n = atspi_accessible_get_child_count(d, &err);
  if (n <= 0) timeoutAsError(started, err);
  if (err) {
    g_error_free(err);
    return code::kAXFailure;
  }
  std::set<int> seen;
  for (int i = 0; i < n; ++i) {
    Ref app(atspi_accessible_get_child_at_index(d, i, nullptr));
    if (!app) continue;
    GError* e = nullptr;
    int pid = static_cast<int>(atspi_accessible_get_process_id(app.get(), &e));
    if (e) {
      g_error_free(e);
      continue;
    }
    // An application can appear on the bus more than once; only its first entry per pid counts.
    if (pid < 1 || !seen.insert(pid).second) continue;
    auto id = runningApp(pid);
    out.push_back(AppRow{pid, id ? id->bundle : std::string()});
  }
  // The fixed order by pid gives discoveryOffset, a plain index, a meaning from one pass to the
  // next.
  std::sort(out.begin(), out.end(), [](const AppRow& a, const AppRow& b) { return a.pid < b.pid; });
  return {};
}

}  // namespace

Code discover(EngineHost& e, const Json& retained, uintptr_t token, Json& out) {
  if (!retained.is_array() || retained.size() > kMaxRetained) return code::kInvalidRequest;
  for (const auto& r : retained) {
    if (!r.is_object() || !r.contains("window_id") || !r["window_id"].is_string() || !r.contains("pid") ||
        !r["pid"].is_number()) {
      return code::kInvalidRequest;
    }
  }
  // The pass works on this scratch host and hands its table to e only at the end, so an early
  // error return leaves the ids already issued untouched. X queries keep using e, which owns the
  // connection.
  EngineHost t;
  for (const auto& r : retained) {
    auto id = r["window_id"].get<std::string>();
    auto it = e.windows.find(id);
    // A retained id that is unknown or paired with another pid is dropped without an error.
    if (it != e.windows.end() && it->second->app.pid == json::Integer<int64_t>(r["pid"])) {
      t.windows[id] = it->second;
      t.preserved.insert(id);
    }
  }
  t.previous = e.windows;

  int frontmost = frontmostPID(e);
  // Without a known frontmost application the pass could not leave it out, so it fails.
  if (frontmost < 1) return code::kAXFailure;
  std::vector<AppRow> apps;
  if (Code c = runningApps(apps); !c.empty()) return c;
  if (apps.size() > kMaxApps) return code::kLimitReached;
  std::set<int> regular = regularPIDs(e);

  double deadline = uptime() + kPassBudget;
  Json windows = Json::array();
  Json skipped = Json::array();
  size_t count = apps.size();
  // Resumes where the last pass stopped. The list may have shrunk since: offset 130 with 100
  // applications starts at 30, and from there step 75 wraps round to index 5.
  size_t start = count ? e.discoveryOffset % count : 0;
  int visited = 0;
  bool truncated = false;
  int self = getpid();
  for (size_t k = 0; k < count && !truncated; ++k) {
    size_t i = (start + k) % count;
    const AppRow& app = apps[i];
    if (cancelled(token)) return code::kCancelled;
    if (uptime() >= deadline) {
      e.discoveryOffset = i;
      truncated = true;
      break;
    }
    // Applications passed over here do not count towards kAppsPerPass.
    if (!regular.contains(app.pid) || !runningApp(app.pid) || app.pid == self || frontmostPID(e) == app.pid) {
      continue;
    }
    // The 129th application that qualifies ends the pass, and the next one starts with it.
    if (visited + 1 > kAppsPerPass) {
      e.discoveryOffset = i;
      truncated = true;
      break;
    }
    ++visited;
    Json listed;
    Code c = listWindows(t, app.pid, token, deadline, listed);
    if (c.empty()) {
      for (const auto& rec : listed) {
        if (cancelled(token)) return code::kCancelled;
        if (uptime() >= deadline) {
          // Time ran out within this application, so the next pass starts after it; with 100
          // applications, index 99 leads back to 0.
          e.discoveryOffset = (i + 1) % count;
          truncated = true;
          break;
        }
        std::string id = rec["target"]["window_id"].get<std::string>();
        auto entry = t.windows.at(id);
        AtspiRole role = ATSPI_ROLE_INVALID;
        bool minimized = false;
        if (!windowMetadata(entry->element, role, minimized)) {
          logSystem("[kyn-discovery] unsupported window metadata app=" + app.bundle + " roleClass=unreadable");
          return code::kAXFailure;
        }
        // The front application is asked for again because the user may have switched during the
        // pass. Windows that are not plain frames, are minimised or are now in front lose their
        // new entry unless the caller retains it.
        if (role == ATSPI_ROLE_FRAME && !minimized && frontmostPID(e) != app.pid) {
          if (!sameApp(*entry, runningApp(app.pid))) return code::kTargetGone;
          windows.push_back(rec);
        } else if (!t.preserved.contains(id)) {
          t.windows.erase(id);
        }
      }
      continue;
    }
    // Out of time is a normal, truncated end. The same code with time left means a count was
    // exceeded, and the whole call fails below.
    if (c == code::kLimitReached && uptime() >= deadline) {
      e.discoveryOffset = i;
      truncated = true;
      break;
    }
    // These reasons concern one application only, so it is reported as skipped and the pass goes
    // on.
    if (c == code::kActionUnsupported || c == code::kTargetUnresponsive || c == code::kTargetUnavailable ||
        c == code::kTargetGone) {
      skipped.push_back(Json{{"bundle_id", app.bundle}, {"reason", c}});
      // listWindows may have added entries before it failed; they are taken out again so that no
      // unreported id survives.
      for (auto it = t.windows.begin(); it != t.windows.end();) {
        if (it->second->app.pid == app.pid && !t.preserved.contains(it->first)) {
          it = t.windows.erase(it);
        } else {
          ++it;
        }
      }
      continue;
    }
    logSystem("[kyn-discovery] failed app=" + app.bundle + " code=" + c);
    return c.empty() ? std::string(code::kAXFailure) : c;
  }
  if (cancelled(token)) return code::kCancelled;
  // Only retained and reported ids survive. This also removes windows left unexamined when time
  // ran out in the middle of an application.
  std::set<std::string> keep = t.preserved;
  for (const auto& w : windows) keep.insert(w["target"]["window_id"].get<std::string>());
  for (auto it = t.windows.begin(); it != t.windows.end();) {
    it = keep.contains(it->first) ? std::next(it) : t.windows.erase(it);
  }
  if (!truncated) e.discoveryOffset = 0;
  // From here on, ids that were dropped are unknown to the host, and a request naming one gets
  // kTargetGone.
  e.windows = t.windows;
  out = Json{{"windows", windows}, {"skipped", skipped}, {"truncated", truncated}};
  return {};
}

}  // namespace kyn::desktophost::native
