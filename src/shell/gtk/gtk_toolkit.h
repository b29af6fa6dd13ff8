#pragma once
// The pieces of the toolkit module (see shell/toolkit.h). Everything here runs inside
// lumerra-gtk.so and uses nothing of the program but the boundary's declarations.
#include <memory>
#include <optional>
#include <string>

#include "shell/toolkit.h"

namespace lm::gtk {

std::shared_ptr<toolkit::NativeWindow> new_window();

// The folder picker on a GTK thread of its own, started on first use and stopped at exit.
std::optional<std::string> pick_folder(const std::string& title, const std::optional<std::string>& folder);
void end_pickers();

bool launch_default_for_uri(const std::string& uri);

}  // namespace lm::gtk
