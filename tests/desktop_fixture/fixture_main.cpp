// A small GTK window that desktop-control tests drive through the accessibility bus:
// buttons, a label that a press changes, text entries, a password entry, and options for
// many widgets, deep nesting and a painted area with known colours.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The defaults give the full widget layout; parse() overwrites a field when its flag appears.
struct Options {
  std::string title = "kyn fixture";
  int width = 800;
  int height = 600;
  int buttons = 0;
  int nest = 0;
  bool paint = false;
  bool password = true;
  // A negative x leaves placement to the window manager, and y is then ignored.
  int x = -1;
  int y = -1;
};

// Set in the widget layout, before onPress is connected, so the handler finds it non-null.
GtkWidget* statusLabel = nullptr;
int presses = 0;

// The cast hides the handler's signature from the compiler, so it must match what the signal
// passes.
template <class F>
GCallback callback(F f) {
  return reinterpret_cast<GCallback>(f);
}

// The running count makes repeated presses distinguishable: the second one leaves "Pressed 2".
void onPress(GtkButton*, gpointer) {
  ++presses;
  std::string text = "Pressed " + std::to_string(presses);
  gtk_label_set_text(GTK_LABEL(statusLabel), text.c_str());
}

// Moves the pointer while the accessibility call that set the text is still running.
void onPointerEntryChanged(GtkEditable* e, gpointer) {
  // "changed" fires for partial text too; anything but the exact word leaves the pointer alone.
  if (std::strcmp(gtk_entry_get_text(GTK_ENTRY(e)), "move") != 0) return;
  Display* d = gdk_x11_get_default_xdisplay();
  Window root = DefaultRootWindow(d), child;
  int rx = 0, ry = 0, wx, wy;
  unsigned int mask;
  XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &mask);
  // The new x always differs from the old one, so there is a real motion: 50 becomes 57, while 94
  // would give 101 and wraps to 5.
  XTestFakeMotionEvent(d, -1, rx + 7 > 100 ? 5 : rx + 7, ry + 3, CurrentTime);
  // Waits until the server has handled the motion, so the pointer has moved before this handler
  // returns.
  XSync(d, False);
}

// Paints four equal quadrants: red and green above, blue and yellow below.
gboolean onDraw(GtkWidget* w, cairo_t* cr, gpointer) {
  int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  const double colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  for (int q = 0; q < 4; ++q) {
    cairo_set_source_rgb(cr, colours[q][0], colours[q][1], colours[q][2]);
    // The remainder picks the column and the integer quotient the row: at 800x600, q = 3 starts at
    // (400, 300).
    cairo_rectangle(cr, (q % 2) * width / 2.0, (q / 2) * height / 2.0, width / 2.0, height / 2.0);
    cairo_fill(cr);
  }
  // TRUE ends the signal here, so no later draw handler paints over the colours.
  return TRUE;
}

// A null name keeps the accessible name GTK derives from the widget's own label; entries have no
// label, so they are given one.
void addNamed(GtkWidget* box, GtkWidget* w, const char* name) {
  if (name) atk_object_set_name(gtk_widget_get_accessible(w), name);
  gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i, so a value is not read again as a flag. At the end of the arguments it yields
    // "", which leaves sscanf's targets unchanged but makes atoi return 0.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--title")
      o.title = next();
    else if (a == "--size")
      std::sscanf(next().c_str(), "%dx%d", &o.width, &o.height);
    else if (a == "--at")
      std::sscanf(next().c_str(), "%d,%d", &o.x, &o.y);
    else if (a == "--buttons")
      o.buttons = std::atoi(next().c_str());
    else if (a == "--nest")
      o.nest = std::atoi(next().c_str());
    else if (a == "--paint")
      o.paint = true;
    else if (a == "--no-password")
      o.password = false;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede parse(), because it removes GTK's own options from argv.
  gtk_init(&argc, &argv);
  Options o = parse(argc, argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  // A window that can't be resized follows its size request rather than its default size, so this
  // line fixes the dimensions.
  gtk_widget_set_size_request(win, o.width, o.height);
  if (o.x >= 0) gtk_window_move(GTK_WINDOW(win), o.x, o.y);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (o.paint) {
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", callback(onDraw), nullptr);
    gtk_container_add(GTK_CONTAINER(win), area);
  } else {
    // Scrolling lets many buttons or deep nesting exceed the window without enlarging it.
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_add(GTK_CONTAINER(scroll), box);
    gtk_container_add(GTK_CONTAINER(win), scroll);

    statusLabel = gtk_label_new("Ready");
    addNamed(box, statusLabel, nullptr);
    GtkWidget* press = gtk_button_new_with_label("Press me");
    g_signal_connect(press, "clicked", callback(onPress), nullptr);
    addNamed(box, press, nullptr);
    GtkWidget* disabled = gtk_button_new_with_label("Disabled");
    gtk_widget_set_sensitive(disabled, FALSE);
    addNamed(box, disabled, nullptr);
    addNamed(box, gtk_entry_new(), "Name entry");
    GtkWidget* readOnly = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(readOnly), "fixed");
    gtk_editable_set_editable(GTK_EDITABLE(readOnly), FALSE);
    addNamed(box, readOnly, "Read-only entry");
    GtkWidget* pointer = gtk_entry_new();
    g_signal_connect(pointer, "changed", callback(onPointerEntryChanged), nullptr);
    addNamed(box, pointer, "Pointer entry");
    if (o.password) {
      GtkWidget* secret = gtk_entry_new();
      // Hidden text also makes GTK report the entry as a password field to accessibility clients.
      gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
      gtk_entry_set_text(GTK_ENTRY(secret), "hunter2");
      addNamed(box, secret, "Password entry");
    }
    for (int i = 0; i < o.buttons; ++i) {
      std::string label = "Item " + std::to_string(i + 1);
      addNamed(box, gtk_button_new_with_label(label.c_str()), nullptr);
    }
    // Each box goes inside the previous one: with nest = 3 the button sits three horizontal boxes
    // below the vertical one.
    GtkWidget* parent = box;
    for (int i = 0; i < o.nest; ++i) {
      GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_box_pack_start(GTK_BOX(parent), inner, FALSE, FALSE, 0);
      parent = inner;
    }
    if (o.nest > 0) addNamed(parent, gtk_button_new_with_label("Bottom button"), nullptr);
  }
  gtk_widget_show_all(win);
  std::printf("ready %d\n", static_cast<int>(getpid()));
  // A piped stdout is block-buffered, and gtk_main() does not return until the window is
  // destroyed, so without the flush a waiting reader would hang.
  std::fflush(stdout);
  gtk_main();
  return 0;
}
