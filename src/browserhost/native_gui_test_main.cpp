// Runs the browser's desktop tests: GTK's loop on the main thread, the tests on a
// worker (the host's blocking calls must not run on the main thread).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "browserhost/native_test_window.h"

namespace kyn::browserhost::testing {

namespace {
TestWindow* current = nullptr;
}  // namespace

TestWindow& Window() {
  return *current;
}

void SchemeRequest(WebKitURISchemeRequest* req, gpointer) {
  std::string body = "<!doctype html><title>APP</title><body>APP SECRET</body>";
  GInputStream* in = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), gssize(body.size()), g_free);
  webkit_uri_scheme_request_finish(req, in, gssize(body.size()), "text/html");
  g_object_unref(in);
}

}  // namespace kyn::browserhost::testing

int main(int argc, char** argv) {
  using namespace kyn::browserhost::testing;
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);

  // The app's own view and scheme, as kyn-gui has them: its own context serving
  // "wails", and the default context too, so that a tab reaching either would show.
  TestWindow w;
  WebKitWebContext* appCtx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(appCtx, "wails", SchemeRequest, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "wails", SchemeRequest, nullptr, nullptr);
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w.window), 900, 700);
  w.overlay = gtk_overlay_new();
  w.appView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", appCtx, nullptr));
  gtk_container_add(GTK_CONTAINER(w.overlay), w.appView);
  gtk_container_add(GTK_CONTAINER(w.window), w.overlay);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(w.appView), kAppPage, "wails://localhost/");
  gtk_widget_show_all(w.window);
  current = &w;

  int rc = 0;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    g_idle_add(
        [](gpointer) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  tests.join();
  return rc;
}
