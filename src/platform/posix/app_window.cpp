/*
 * Opens a page by handing its address to xdg-open as a detached program.
 */
#include "platform/app_window.h"

#include "platform/platform.h"

namespace lm::platform {

bool has_window_toolkit() { return true; }

Status open_page_window(const std::string& address, const std::string&) {
  return launch_detached("xdg-open", {address});
}

}  // namespace lm::platform
