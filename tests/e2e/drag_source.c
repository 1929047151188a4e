/* A file manager's drag in miniature: a small window at a fixed place whose drag
 * offers the given files as text/uri-list. Prints "ready" once it is on screen,
 * "accepted" once the window under the pointer has said it takes the drop (a release
 * before that is a cancelled drag) and "dragged" when the drag has ended. With --text
 * it drags plain text instead.
 *   drag_source <x> <y> <file>...      drag_source <x> <y> --text <text> */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** uris;
static const char* text;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* sel, guint info, guint time, gpointer d) {
  (void)w, (void)c, (void)info, (void)time, (void)d;
  if (text)
    gtk_selection_data_set_text(sel, text, -1);
  else
    gtk_selection_data_set_uris(sel, uris);
}

static guint watch;

// The target's answer comes back as an XDND status without a signal of its own here.
static gboolean watch_action(gpointer c) {
  if (!gdk_drag_context_get_selected_action(c)) return G_SOURCE_CONTINUE;
  printf("accepted\n");
  fflush(stdout);
  watch = 0;
  return G_SOURCE_REMOVE;
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer d) {
  (void)w, (void)d;
  if (!watch) watch = g_timeout_add(10, watch_action, c);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer d) {
  (void)w, (void)c, (void)d;
  if (watch) g_source_remove(watch);
  watch = 0;
  printf("dragged\n");
  fflush(stdout);
  g_timeout_add(500, (GSourceFunc)gtk_main_quit, NULL);
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer d) {
  (void)w, (void)e, (void)d;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source <x> <y> <file>...\n");
    return 2;
  }
  if (g_strcmp0(argv[3], "--text") == 0 && argc > 4) text = argv[4];
  uris = g_new0(gchar*, argc - 2);
  for (int i = 3; !text && i < argc; i++) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 60);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag files"));
  gtk_container_add(GTK_CONTAINER(win), box);
  GtkTargetEntry target = {text ? "text/plain;charset=utf-8" : "text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  if (text) gtk_drag_source_add_text_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
