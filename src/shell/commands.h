#pragma once
// The program's command table: every command the page may call, with its arguments, thread
// kind and body.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/events.h"
#include "hw/hardware_cache.h"
#include "media/backend.h"
#include "net/update.h"
#include "shell/command_table.h"
#include "shell/desktop.h"

namespace lm {

// What the command bodies share. Owned by the shell; must outlive the table it fills.
struct ShellContext {
  AppState& state;
  Backend& backend;
  HardwareCache& hardware;
  std::shared_ptr<EventSink> events;  // may be null
  DesktopTools desktop;
  // Ends the program after the given delay (a successful self-update). May be empty.
  std::function<void(std::chrono::milliseconds)> exit_after;
  // The self-update; tests run the same installer against their own folder and key.
  std::function<Result<OJson>(const std::string& url, const std::optional<std::string>& version,
                              EventSink* events)>
      update_installer = install_update;
  // The folder picker of the native window, which owns the toolkit's thread. Empty: the
  // desktop's own pick_folder.
  std::function<std::optional<std::string>(const std::string& title, const std::optional<std::string>& initial)>
      pick_folder = {};
};

void register_commands(CommandTable& table, ShellContext& shell);

}  // namespace lm
