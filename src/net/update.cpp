#include "net/update.h"

#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "net/package.h"
#include "net/update_names.h"
#include "net/update_options.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

// The name without this platform's program suffix ("lumerra.exe" -> "lumerra").
std::string program_stem(const std::string& name) {
  const std::string suffix = platform::executable_suffix();
  const bool suffixed = !suffix.empty() && ascii_lower(name).ends_with(ascii_lower(suffix));
  return suffixed ? name.substr(0, name.size() - suffix.size()) : name;
}

// A name aside_name gave for this program: stem + ".old-" or ".new-" + 8 + suffix.
bool is_aside(const std::string& name, const std::string& stem) {
  const std::string suffix = platform::executable_suffix();
  for (const char* kind : {".old-", ".new-"}) {
    if (name.size() == stem.size() + 5 + 8 + suffix.size() && name.starts_with(stem + kind) && name.ends_with(suffix))
      return true;
  }
  return false;
}

// Only our own program copies may go: regular files (never a link, never what a junction
// leads to), never the program that is running now, under whatever name it is reached.
bool removable(const std::string& path, const std::string& running) {
  const auto facts = platform::file_facts(path, false);
  if (!facts || facts->type != platform::FileType::Regular) return false;
  std::error_code ec;
  return !fs::equivalent(platform::native_path(path), platform::native_path(running), ec);
}

}  // namespace

UpdateOptions update_defaults() {
  UpdateOptions options;
  options.program_dir = exe_dir();
  options.running_exe = platform::executable_path();
  options.public_key_hex = LUMERRA_UPDATE_PUBKEY;
  options.version = LUMERRA_VERSION;
  return options;
}

std::string aside_name(const std::string& program_name, const char* kind) {
  return program_stem(program_name) + "." + kind + "-" + random_token(8) + platform::executable_suffix();
}

void update_housekeeping_with(const UpdateOptions& options) {
  if (!options.running_exe) return;
  const std::string running = *options.running_exe;
  const std::string stem = program_stem(file_name(running));
  // Earlier versions' updates left versioned copies beside the program.
  const auto current = version_from_name(versioned_name(display_version(options.version)));
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(platform::native_path(options.program_dir), ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(platform::utf8_path(it->path().filename()));
  for (const std::string& name : names) {
    const std::string path = join_path(options.program_dir, name);
    const auto version = version_from_name(name);
    const bool older_copy = current && version && *version < *current && has_program_magic(path);
    // Moved aside by the update that started us (on Windows it may still have been running at
    // our start, and a running program's file stays: the next start takes it then).
    if ((older_copy || is_aside(name, stem)) && removable(path, running)) (void)platform::remove_file(path);
  }
}

Result<OJson> install_update(const std::string& url, const std::optional<std::string>& version,
                             EventSink* events) {
  return install_update_with(update_defaults(), url, version, events);
}

void update_housekeeping() { update_housekeeping_with(update_defaults()); }

}  // namespace lm
