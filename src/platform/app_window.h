#pragma once
// Where the page is shown when the program opens its window: in a window of the program's
// own toolkit (Linux: the GTK module), or, where no such toolkit can be had (Windows: the
// WebView2 SDK), in a browser's app window that the loopback bridge serves.
#include <string>

#include "core/result.h"

namespace lm::platform {

// True when the window mode uses the program's own window toolkit.
bool has_window_toolkit();

// Opens the address for the user to see the page: in an app window of a browser where the
// platform shows the page that way (Windows: Edge with --app=, found through the registry's
// App Paths, with a profile of its own in `profile_folder` so that the user's extensions and
// history never see the page or its token; the default browser when Edge is missing), else
// with the desktop's default handler (Linux: xdg-open; the folder is unused). The address
// travels on a command line that every user can read, so it must hold no secret. Error: the
// launcher's system error.
Status open_page_window(const std::string& address, const std::string& profile_folder);

}  // namespace lm::platform
