#include "jobs/finishing.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "platform/platform.h"

namespace lm {
namespace fs = std::filesystem;

namespace {

// A name is taken when anything is there, a dangling link included.
bool taken(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Copies through a hidden name beside the destination so that a failed copy never leaves a
// partial file under the final name.
bool copy_then_rename(const std::string& source, const std::string& destination) {
  const std::string part = destination + "." + random_token(8) + ".part";
  std::error_code ec;
  if (fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec)) {
    fs::rename(part, destination, ec);
    if (!ec) return true;
  }
  fs::remove(part, ec);
  return false;
}

}  // namespace

std::string unique_output_path(const std::string& folder, const std::string& stem,
                               const std::string& extension) {
  const std::string dir = normalize_path(folder);
  std::string candidate = join_path(dir, stem + "." + extension);
  for (std::uint64_t n = 1; taken(candidate); ++n) {
    candidate = join_path(dir, stem + "(" + std::to_string(n) + ")." + extension);
  }
  return candidate;
}

Status place_output(const std::string& source, const std::string& destination) {
  std::error_code ec;
  if (taken(destination)) fs::remove(destination, ec);
  if (platform::hard_link(source, destination)) return {};
  if (copy_then_rename(source, destination)) return {};
  if (std::rename(source.c_str(), destination.c_str()) == 0) return {};
  return fail("写入成品失败 " + destination + ": " + platform::error_text(errno));
}

Result<std::string> move_used_picture(const std::string& picture) {
  const std::string parent = parent_folder(picture);
  const std::string side = join_path(parent.empty() ? std::string(".") : parent, "已用图片");
  std::error_code ec;
  fs::create_directories(side, ec);
  if (ec) return fail(ec.message());

  const std::string name = file_name(picture);
  std::string stem = file_stem(name);
  const std::string ext = file_extension(name);
  if (stem.empty()) stem = "file";
  std::string target = join_path(side, name);
  for (std::uint64_t n = 1; taken(target); ++n) {
    const std::string numbered = stem + "(" + std::to_string(n) + ")";
    target = join_path(side, ext.empty() ? numbered : numbered + "." + ext);
  }

  if (std::rename(picture.c_str(), target.c_str()) == 0) return target;
  // Another file system: copy, and delete the original only once the copy is whole.
  if (!fs::copy_file(picture, target, fs::copy_options::none, ec)) {
    const std::string error = ec.message();
    fs::remove(target, ec);
    return fail(error);
  }
  if (!fs::remove(picture, ec)) return fail(ec ? ec.message() : std::string("图片未能删除"));
  return target;
}

Result<std::string> deliver_output(const JobContext& ctx, const std::string& current,
                                   const std::string& folder, const std::string& stem,
                                   std::uint64_t row, const std::string& row_name) {
  const std::string out = unique_output_path(folder, stem, "mp4");
  if (auto placed = place_output(current, out); !placed) {
    emit_row(ctx, row, row_name, "失败", placed.error(), 1.0);
    emit_log(ctx, "error", placed.error());
    return fail(placed.error());
  }
  emit_row(ctx, row, row_name, "完成", file_name(out), 1.0);
  emit_log(ctx, "ok", "成品：" + out);
  return out;
}

}  // namespace lm
