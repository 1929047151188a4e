#pragma once
// The window the desktop tests of the browser draw in: a GtkOverlay over an app view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kyn::browserhost::testing {

struct TestWindow {
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* appView = nullptr;
};

TestWindow& Window();

}  // namespace kyn::browserhost::testing
