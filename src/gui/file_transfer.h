#pragma once
// Files from the desktop into the main window: dragged from a file manager onto
// the page, or copied there and pasted. The page itself never sees the paths of a
// drag, so the webview's drag signals are taken before the engine's own handlers,
// but only for drags carrying file:// URIs; any other drag stays the engine's.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/app.h"

namespace kyn::filetransfer {

// Hooks the window's webview; call on the main thread once its page is up. A
// second call on the same window changes nothing.
Status InstallWindow(const std::shared_ptr<shell::Window>& window);

// Paths of the files on the CLIPBOARD ("x-special/gnome-copied-files", else
// "text/uri-list"); empty when it holds none. Waits for the main thread, so never
// call it from there.
Result<std::vector<std::string>> ClipboardPaths(shell::Application& app);

// The image on the CLIPBOARD as PNG bytes (any format GTK reads is converted); empty when
// it holds none. Waits for the main thread, so never call it from there.
Result<std::string> ClipboardImagePNG(shell::Application& app);

// Local paths of the file:// URIs in a "text/uri-list" text, in order; comments,
// other schemes and remote hosts are skipped.
std::vector<std::string> pathsFromURIList(std::string_view text);
// The same for a copied-files text, whose first line may be "copy" or "cut".
std::vector<std::string> pathsFromCopiedFiles(std::string_view text);

}  // namespace kyn::filetransfer
