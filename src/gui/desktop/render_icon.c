// Renders the application icon at one size of the icon theme: render_icon <svg> <size> <png>.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <svg> <size> <png>\n", argv[0]);
    return 2;
  }
  int size = atoi(argv[2]);
  GError* error = NULL;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (icon == NULL || !gdk_pixbuf_save(icon, argv[3], "png", &error, NULL)) {
    fprintf(stderr, "%s: %s\n", argv[0], error ? error->message : "cannot render");
    return 1;
  }
  g_object_unref(icon);
  return 0;
}
