#include "net/update.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "net/package.h"
#include "net/update_names.h"
#include "net/update_options.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

// Only our own program copies may go: regular files with the program magic, never the
// program that is running now (under whatever name it is reached).
bool removable_program(const std::string& path, const std::optional<std::string>& running) {
  std::error_code ec;
  if (fs::symlink_status(platform::native_path(path), ec).type() != fs::file_type::regular)
    return false;
  if (running && fs::equivalent(platform::native_path(path), platform::native_path(*running), ec))
    return false;
  return has_program_magic(path);
}

bool remove_file(const std::string& path) {
  std::error_code ec;
  return fs::remove(platform::native_path(path), ec);
}

bool directly_in(const std::string& path, const std::string& folder) {
  std::error_code ec1, ec2;
  const fs::path parent = fs::weakly_canonical(platform::native_path(path).parent_path(), ec1);
  const fs::path dir = fs::weakly_canonical(platform::native_path(folder), ec2);
  return !ec1 && !ec2 && parent == dir;
}

}  // namespace

UpdateOptions update_defaults() {
  UpdateOptions options;
  options.program_dir = exe_dir();
  options.running_exe = platform::executable_path();
  options.public_key_hex = LUMERRA_UPDATE_PUBKEY;
  options.display_version = display_version();
  return options;
}

std::string update_marker_path() { return join_path(data_dir(), "update.pending"); }

void update_housekeeping_with(const UpdateOptions& options) {
  std::ifstream in(platform::native_path(update_marker_path()), std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  in.close();

  std::optional<std::string> running;
  if (std::error_code ec;
      options.running_exe && fs::exists(platform::native_path(*options.running_exe), ec))
    running = options.running_exe;

  bool keep_marker = false;
  const std::string old_program = trim(text.str());
  if (!old_program.empty() && directly_in(old_program, options.program_dir) &&
      removable_program(old_program, running)) {
    std::error_code ec;
    if (!remove_file(old_program) &&
        fs::symlink_status(platform::native_path(old_program), ec).type() !=
            fs::file_type::not_found)
      keep_marker = true;
  }

  if (const auto current = version_from_name(versioned_name(options.display_version))) {
    std::error_code ec;
    for (fs::directory_iterator it(platform::native_path(options.program_dir), ec), end;
         !ec && it != end; it.increment(ec)) {
      const auto version = version_from_name(platform::utf8_path(it->path().filename()));
      if (version && *version < *current &&
          removable_program(platform::utf8_path(it->path()), running))
        remove_file(platform::utf8_path(it->path()));
    }
  }
  if (!keep_marker) remove_file(update_marker_path());
}

Result<OJson> install_update(const std::string& url, const std::optional<std::string>& version,
                             EventSink* events) {
  return install_update_with(update_defaults(), url, version, events);
}

void update_housekeeping() { update_housekeeping_with(update_defaults()); }

}  // namespace lm
