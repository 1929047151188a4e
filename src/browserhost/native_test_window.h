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

// What the app view shows.
inline constexpr const char* kAppPage =
    "<!doctype html><html><body style='margin:0;background:#1f6feb'><h1 style='color:white'>app</h1></body></html>";

}  // namespace kyn::browserhost::testing
