// The pet's windows on GTK: two transparent pages above the others, and over the pet's
// page an input-only layer that turns the pointer and keys into the pet's gestures
// and moves the window itself while dragging, without a round trip through the page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <utility>

#include "base/log.h"
#include "gui/pet_input.h"
#include "gui/pet_service.h"
#include "shell/app.h"

namespace kyn::gui {
namespace {

constexpr const char* kInputKey = "kyn-pet-input";
constexpr guint kHoldMs = 600;
constexpr double kDragDistance = 6.0;

template <class F>
GCallback cb(F f) {
  return reinterpret_cast<GCallback>(f);
}

// One press from button-down to button-up, on the main thread.
struct InputLayer {
  uint64_t token = 0;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  bool pressed = false;
  guint holdTimer = 0;
  double originX = 0, originY = 0;  // pointer at the press, root coordinates
  int frameX = 0, frameY = 0;       // window at the press
  int lastX = 0, lastY = 0;         // where the drag last put the window
  bool dragged = false;
  bool held = false;

  void raise(int32_t kind, double x = 0, double y = 0) const { kynPetInputCallback(token, kind, x, y); }
  void stopHold() {
    if (holdTimer) g_source_remove(holdTimer);
    holdTimer = 0;
  }
  void clearPress() {
    stopHold();
    pressed = false;
  }
};

void freeLayer(gpointer p) {
  auto* l = static_cast<InputLayer*>(p);
  l->clearPress();
  delete l;
}

gboolean onHold(gpointer p) {
  auto* l = static_cast<InputLayer*>(p);
  l->holdTimer = 0;
  if (l->pressed && !l->dragged && !l->held) {
    l->held = true;
    l->raise(kPetInputPet);
  }
  return G_SOURCE_REMOVE;
}

gboolean onPress(GtkWidget*, GdkEventButton* ev, gpointer p) {
  auto* l = static_cast<InputLayer*>(p);
  // Other buttons and the extra events of a double click do nothing (no context menu).
  if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return TRUE;
  l->clearPress();
  l->pressed = true;
  l->originX = ev->x_root;
  l->originY = ev->y_root;
  gtk_window_get_position(GTK_WINDOW(l->window), &l->frameX, &l->frameY);
  l->lastX = l->frameX;
  l->lastY = l->frameY;
  l->dragged = l->held = false;
  l->holdTimer = g_timeout_add(kHoldMs, onHold, l);
  gtk_widget_grab_focus(l->box);
  return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* ev, gpointer p) {
  auto* l = static_cast<InputLayer*>(p);
  if (!l->pressed) return TRUE;
  const double dx = ev->x_root - l->originX, dy = ev->y_root - l->originY;
  if (!l->dragged) {
    if (std::hypot(dx, dy) < kDragDistance) return TRUE;
    l->dragged = true;
    l->stopHold();
    l->raise(kPetInputDragBegin, ev->x_root, ev->y_root);
  }
  // A press that was already held can still become a drag.
  l->lastX = l->frameX + static_cast<int>(std::lround(dx));
  l->lastY = l->frameY + static_cast<int>(std::lround(dy));
  gtk_window_move(GTK_WINDOW(l->window), l->lastX, l->lastY);
  return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* ev, gpointer p) {
  auto* l = static_cast<InputLayer*>(p);
  if (ev->button != 1 || !l->pressed) return TRUE;
  const bool dragged = l->dragged, held = l->held;
  l->clearPress();
  if (dragged)
    l->raise(kPetInputDragEnd, l->lastX, l->lastY);
  else if (!held)
    l->raise(kPetInputToggle);  // a held press ends silently
  return TRUE;
}

gboolean onKey(GtkWidget*, GdkEventKey* ev, gpointer p) {
  auto* l = static_cast<InputLayer*>(p);
  switch (ev->keyval) {
    case GDK_KEY_Escape:
      l->raise(kPetInputDismiss);
      break;
    case GDK_KEY_space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      l->raise(kPetInputToggle);
      break;
    default:
      break;  // swallowed
  }
  return TRUE;
}

gboolean clearToTransparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Without a compositing manager a window's clear pixels show black: the window is then
// shaped to what its page draws, read from a snapshot with a clear background, and shaped
// again while it shows, since the pet's drawing changes. A compositor starting or ending
// turns the shaping off or on.
struct Shaper {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint timer = 0;
  bool pending = false;
};
constexpr guint kShapeMs = 400;

void onShapeSnapshot(GObject* src, GAsyncResult* res, gpointer p) {
  auto* sh = static_cast<Shaper*>(p);
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (err) g_error_free(err);
  if (sh->window) {
    sh->pending = false;
    if (surface && !gdk_screen_is_composited(gtk_widget_get_screen(sh->window))) {
      cairo_region_t* drawn = gdk_cairo_region_create_from_surface(surface);
      gtk_widget_shape_combine_region(sh->window, drawn);
      cairo_region_destroy(drawn);
    }
  } else {
    delete sh;  // the window went while the snapshot was taken
  }
  if (surface) cairo_surface_destroy(surface);
}

gboolean shapeTick(gpointer p) {
  auto* sh = static_cast<Shaper*>(p);
  if (sh->pending || !gtk_widget_get_visible(sh->window)) return G_SOURCE_CONTINUE;
  sh->pending = true;
  webkit_web_view_get_snapshot(sh->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               nullptr, onShapeSnapshot, sh);
  return G_SOURCE_CONTINUE;
}

void followCompositor(GdkScreen* screen, gpointer p) {
  auto* sh = static_cast<Shaper*>(p);
  if (gdk_screen_is_composited(screen)) {
    if (sh->timer) g_source_remove(sh->timer);
    sh->timer = 0;
    gtk_widget_shape_combine_region(sh->window, nullptr);
  } else if (!sh->timer) {
    // Nothing shows until the page's first drawing gives the shape.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_shape_combine_region(sh->window, none);
    cairo_region_destroy(none);
    sh->timer = g_timeout_add(kShapeMs, shapeTick, sh);
    shapeTick(sh);
  }
}

void endShaper(GtkWidget* win, gpointer p) {
  auto* sh = static_cast<Shaper*>(p);
  if (sh->timer) g_source_remove(sh->timer);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(win), sh);
  sh->window = nullptr;
  // A snapshot under way frees it when it ends.
  if (!sh->pending) delete sh;
}

constexpr const char* kMoveKey = "kyn-pet-move";

// Moves are told once the window first stood where the service put it: before that, a
// window manager placing the new window by its own rule (openbox puts it in a corner) is
// not the user moving the pet.
struct MoveWatch {
  std::function<void()> moved;
  int x = INT32_MIN, y = INT32_MIN;
  int wantX = INT32_MIN, wantY = INT32_MIN;
  bool armed = false;
};

gboolean onConfigure(GtkWidget* win, GdkEventConfigure* ev, gpointer p) {
  auto* m = static_cast<MoveWatch*>(p);
  if (!m->armed) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(win), &x, &y);
    m->armed = x == m->wantX && y == m->wantY;
    m->x = ev->x;
    m->y = ev->y;
    return FALSE;
  }
  if (ev->x != m->x || ev->y != m->y) {
    m->x = ev->x;
    m->y = ev->y;
    // Where it stands now is where it is shown again.
    gtk_window_get_position(GTK_WINDOW(win), &m->wantX, &m->wantY);
    if (m->moved) m->moved();
  }
  return FALSE;
}

class GtkPetHost final : public PetHost {
 public:
  GtkPetHost(shell::Application* app, std::shared_ptr<shell::Window> main) : app_(app), main_(std::move(main)) {}

  void Emit(const std::string& name, const Json& data) override { app_->Emit(name, data); }

  // A view joining the web process has the engine repaint the pages already in it in full.
  // Once the main window has painted in parts, cairo's X shared-memory pool has its first
  // block split, so that full repaint takes a fresh 8 MB block, resident from then on;
  // before the main window's first paint the repaint costs nothing.
  void ReservePetWindow() override {
    if (reserved_ || pet_) return;
    shell::WindowOptions o = options(PetSurface::Pet);
    o.pageLater = true;
    auto made = app_->NewWindow(o);
    if (!made) {
      log::Error("pet.reserve", {{"error", made.error().Message()}});
      return;
    }
    reserved_ = *made;
  }

  Status CreateWindow(PetSurface s, const PetHostHooks& hooks) override {
    const bool pet = s == PetSurface::Pet;
    shell::WindowOptions o = options(s);
    std::shared_ptr<shell::Window> w = pet ? std::exchange(reserved_, nullptr) : nullptr;
    if (w && !w->IsDestroyed()) {
      w->SetURL(o.url);
    } else {
      auto made = app_->NewWindow(o);
      if (!made) return Fail(made.error().Wrap(pet ? "pet window" : "pet details window"));
      w = *made;
    }
    (pet ? pet_ : details_) = w;
    // Queued after the window's creation, so it runs once it exists and before it is
    // first shown: the visual must be chosen before the window is realised.
    app_->InvokeSync([&] { prepare(w, s, hooks); });
    return Ok();
  }

  bool HasWindow(PetSurface s) const override {
    const auto& w = window(s);
    return w && !w->IsDestroyed();
  }

  Status Configure(PetSurface s) override {
    bool ok = false;
    // The page's background was made clear when the window was created.
    onMain(s, [&](GtkWidget*, shell::Window& w) { ok = w.NativeWebView() != nullptr; });
    if (!ok) return Fail("the window holds no page");
    return Ok();
  }

  Status InstallInput(uint64_t token, const std::string& label, const std::string& hint) override {
    std::string why = "the pet window is gone";
    onMain(PetSurface::Pet, [&](GtkWidget* win, shell::Window& w) {
      auto* overlay = static_cast<GtkWidget*>(w.NativeOverlay());
      if (!overlay) {
        why = "the pet window has no content";
        return;
      }
      if (g_object_get_data(G_OBJECT(win), kInputKey)) {
        why = "the pet window carries an input layer already";
        return;
      }
      auto* l = new InputLayer;
      l->token = token;
      l->window = win;
      l->box = gtk_event_box_new();
      // Input only, above the page: the page never sees the pointer.
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(l->box), FALSE);
      gtk_event_box_set_above_child(GTK_EVENT_BOX(l->box), TRUE);
      gtk_widget_add_events(l->box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK |
                                        GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
      gtk_widget_set_can_focus(l->box, TRUE);
      g_signal_connect(l->box, "button-press-event", cb(onPress), l);
      g_signal_connect(l->box, "motion-notify-event", cb(onMotion), l);
      g_signal_connect(l->box, "button-release-event", cb(onRelease), l);
      g_signal_connect(l->box, "key-press-event", cb(onKey), l);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), l->box);
      gtk_widget_show(l->box);
      describe(l->box, label, hint, false);
      g_object_set_data_full(G_OBJECT(win), kInputKey, l, freeLayer);
      why.clear();
    });
    if (!why.empty()) return Fail(why);
    return Ok();
  }

  void UpdateInput(const std::string& label, const std::string& hint, bool expanded) override {
    onMain(PetSurface::Pet, [&](GtkWidget* win, shell::Window&) {
      if (auto* l = static_cast<InputLayer*>(g_object_get_data(G_OBJECT(win), kInputKey)))
        describe(l->box, label, hint, expanded);
    });
  }

  void Show(PetSurface s) override {
    onMain(s, [](GtkWidget* win, shell::Window&) {
      gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
      gtk_widget_show(win);
      if (GdkWindow* gw = gtk_widget_get_window(win)) gdk_window_raise(gw);
      // Asked again once mapped: a window manager may have placed it by its own rule.
      if (auto* m = static_cast<MoveWatch*>(g_object_get_data(G_OBJECT(win), kMoveKey)); m && m->wantX != INT32_MIN)
        gtk_window_move(GTK_WINDOW(win), m->wantX, m->wantY);
    });
  }

  void Hide(PetSurface s) override {
    onMain(s, [](GtkWidget* win, shell::Window&) { gtk_widget_hide(win); });
  }

  void SetBounds(PetSurface s, PetRect r) override {
    onMain(s, [r](GtkWidget* win, shell::Window&) {
      if (auto* m = static_cast<MoveWatch*>(g_object_get_data(G_OBJECT(win), kMoveKey))) {
        m->wantX = r.X;
        m->wantY = r.Y;
      }
      gtk_widget_set_size_request(win, r.Width, r.Height);
      gtk_window_resize(GTK_WINDOW(win), r.Width, r.Height);
      gtk_window_move(GTK_WINDOW(win), r.X, r.Y);
    });
  }

  void SetClickThrough(PetSurface s, bool through) override {
    onMain(s, [through](GtkWidget* win, shell::Window&) {
      if (!through) {
        gtk_widget_input_shape_combine_region(win, nullptr);
        return;
      }
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(win, none);
      cairo_region_destroy(none);
    });
  }

  void Focus(PetSurface s) override {
    onMain(s, [](GtkWidget* win, shell::Window&) { gtk_window_present(GTK_WINDOW(win)); });
  }

  std::vector<PetRect> WorkAreas() override {
    std::vector<PetRect> out;
    app_->InvokeSync([&] {
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return;
      GdkMonitor* primary = gdk_display_get_primary_monitor(d);
      auto add = [&](GdkMonitor* m) {
        GdkRectangle a{};
        gdk_monitor_get_workarea(m, &a);
        out.push_back({a.x, a.y, a.width, a.height});
      };
      if (primary) add(primary);
      for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(d, i); m && m != primary) add(m);
    });
    return out;
  }

  std::optional<PetPoint> Cursor() override {
    std::optional<PetPoint> out;
    app_->InvokeSync([&] {
      GdkDisplay* d = gdk_display_get_default();
      GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      out = PetPoint{x, y};
    });
    return out;
  }

  std::optional<PetPoint> WindowPosition(PetSurface s) override {
    const auto& w = window(s);
    if (!w || w->IsDestroyed()) return std::nullopt;
    shell::Point p = w->Position();
    return PetPoint{p.x, p.y};
  }

  std::optional<PetRect> MainWindowFrame() override {
    if (!main_ || main_->IsDestroyed() || !main_->IsVisible() || main_->IsMinimised()) return std::nullopt;
    shell::Point p = main_->Position();
    shell::Size z = main_->GetSize();
    return PetRect{p.x, p.y, z.width, z.height};
  }

  bool MainWindowFocused() override { return main_ && !main_->IsDestroyed() && main_->IsFocused(); }

  void BringMainWindow() override {
    if (!main_) return;
    if (main_->IsMinimised()) main_->Unminimise();
    main_->Show();
    main_->Focus();
  }

 private:
  const std::shared_ptr<shell::Window>& window(PetSurface s) const { return s == PetSurface::Pet ? pet_ : details_; }

  static shell::WindowOptions options(PetSurface s) {
    const bool pet = s == PetSurface::Pet;
    shell::WindowOptions o;
    o.title = "KYN Companion";
    o.width = o.height = kPetWindowSize;
    o.frameless = true;
    o.background = {0, 0, 0, 0};
    o.hidden = true;
    o.name = pet ? "desktop-pet" : "desktop-pet-details";
    o.url = pet ? "/?pet=desktop" : "/?pet=desktop&surface=details";
    return o;
  }

  // Runs `f` on the main thread with the live window and waits for it.
  template <class F>
  void onMain(PetSurface s, F&& f) {
    auto w = window(s);
    if (!w) return;
    app_->InvokeSync([&] {
      auto* win = static_cast<GtkWidget*>(w->NativeWindow());
      if (win && !w->IsDestroyed()) f(win, *w);
    });
  }

  static void describe(GtkWidget* box, const std::string& label, const std::string& hint, bool expanded) {
    AtkObject* acc = gtk_widget_get_accessible(box);
    if (!acc) return;
    atk_object_set_role(acc, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(acc, label.c_str());
    atk_object_set_description(acc, hint.c_str());
    atk_object_notify_state_change(acc, ATK_STATE_EXPANDED, expanded);
  }

  void prepare(const std::shared_ptr<shell::Window>& w, PetSurface s, const PetHostHooks& hooks) {
    auto* win = static_cast<GtkWidget*>(w->NativeWindow());
    if (!win) return;
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(win, rgba);
    else
      log::Warn("pet.no_rgba_visual");
    if (s == PetSurface::Pet && !gdk_screen_is_composited(screen)) log::Warn("pet.no_compositor");
    if (auto* view = static_cast<GtkWidget*>(w->NativeWebView())) {
      auto* sh = new Shaper{win, WEBKIT_WEB_VIEW(view)};
      g_signal_connect(screen, "composited-changed", cb(followCompositor), sh);
      g_signal_connect(win, "destroy", cb(endShaper), sh);
      followCompositor(screen, sh);
    }
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", cb(clearToTransparent), nullptr);
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    gtk_window_stick(gw);
    gtk_window_set_resizable(gw, FALSE);
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_focus_on_map(gw, FALSE);
    // Only the details window takes the keyboard, when its panel opens.
    gtk_window_set_accept_focus(gw, s == PetSurface::Details);
    if (s == PetSurface::Pet) {
      auto* watch = new MoveWatch{hooks.moved};
      g_object_set_data(G_OBJECT(win), kMoveKey, watch);
      g_signal_connect_data(
          win, "configure-event", cb(onConfigure), watch,
          [](gpointer p, GClosure*) { delete static_cast<MoveWatch*>(p); }, GConnectFlags(0));
    }
    // The system's close hides the pet or dismisses the panel; the service hears it
    // on its own thread.
    w->OnClose([ask = hooks.closeAsked, s] {
      if (ask) ask(s);
      return false;
    });
  }

  shell::Application* app_;
  std::shared_ptr<shell::Window> main_;
  std::shared_ptr<shell::Window> pet_, details_;
  std::shared_ptr<shell::Window> reserved_;  // the pet's, until CreateWindow gives it its page
};

}  // namespace

std::unique_ptr<PetHost> NewGtkPetHost(shell::Application* app, std::shared_ptr<shell::Window> main) {
  return std::make_unique<GtkPetHost>(app, std::move(main));
}

}  // namespace kyn::gui
