/*
 * Places finished files under free names without replacing what is there. Names are numbered from
 * 0 and handed one by one to a move that reports a taken name, so a name is claimed by the move
 * itself; unique_output_path only looks. Where a plain move will not do, because the data is
 * shared or lies on another file system, the source is copied to a ".part" file in the target
 * folder and that copy is moved, so a half-written file never carries the final name.
 * deliver_output adds the job's row and log lines.
 */
#include "jobs/finishing.h"

#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {
namespace fs = std::filesystem;

namespace {

// Bounds the search when every name is taken, so it always ends.
constexpr std::uint64_t kLastNumber = 100000;

// The end of the longest UTF-8 prefix of text within max bytes.
std::size_t char_boundary(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text.size();
  // text[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back. For "已用" (two characters of 3 bytes) and max 4,
  // byte 4 is a continuation, byte 3 starts a character, and the cut is 3.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// True only for a regular file with exactly one hard link. Any error answers false, which sends
// place_output to the copy.
bool is_single_name(const std::string& path) {
  std::error_code ec;
  const fs::path file = platform::native_path(path);
  return fs::is_regular_file(file, ec) && fs::hard_link_count(file, ec) == 1 && !ec;
}

std::string place_error(const std::string& path, const std::string& cause) {
  return "写入成品失败 " + path + ": " + cause;
}

// Why a copy could not be placed: the name it was to have (first_name before the move) and
// the system's text.
struct PlaceFailure {
  std::string path;
  std::string text;
};

// Copies the source under a private name in the folder, then moves the copy to a free name.
std::expected<std::string, PlaceFailure> copy_to_free_name(const std::string& source,
                                                           const std::string& folder,
                                                           const std::string& stem,
                                                           const std::string& extension,
                                                           const std::string& first_name) {
  // Created in the target folder itself, so that the move to the final name stays within one
  // folder.
  auto file = platform::OwnedFile::create(folder, ".lm_", ".part");
  if (!file) return std::unexpected(PlaceFailure{first_name, file.error().text});
  if (auto filled = file->fill_from(source); !filled) {
    file->discard();
    return std::unexpected(PlaceFailure{first_name, filled.error().text});
  }
  const NamedMove named = move_to_free_name(folder, stem, extension, [&](const std::string& to) {
    return platform::move_no_replace(file->path(), to);
  });
  // Once moved, the file is the output, so discard() belongs to the failure paths only.
  if (named.result.outcome == platform::MoveOutcome::Moved) return named.path;
  file->discard();
  return std::unexpected(PlaceFailure{named.path, platform::error_text(named.result.code)});
}

}  // namespace

// The number and extension are kept whole and only the stem gives way. Stem "clip", n 2, extension
// "mp4" and limit 10: the tail "(2).mp4" takes 7 bytes, 3 are left, and the name is "cli(2).mp4".
std::string numbered_name(const std::string& stem, std::uint64_t n, const std::string& extension,
                          std::size_t limit) {
  const std::string tail =
      (n == 0 ? std::string() : "(" + std::to_string(n) + ")") +
      (extension.empty() ? std::string() : "." + extension);
  // The sizes are unsigned, so a tail longer than the limit would wrap round to a huge room. It
  // gives 0 instead, and the name is then the tail alone, still over the limit.
  const std::size_t room = limit > tail.size() ? limit - tail.size() : 0;
  return stem.substr(0, char_boundary(stem, room)) + tail;
}

Result<std::string> unique_output_path(const std::string& folder, const std::string& stem,
                                       const std::string& extension) {
  const std::string dir = normalize_path(folder);
  const std::size_t limit = platform::max_name_bytes(dir);
  for (std::uint64_t n = 0; n <= kLastNumber; ++n) {
    const std::string candidate = join_path(dir, numbered_name(stem, n, extension, limit));
    const platform::PathCheck check = platform::check_path(candidate);
    if (check.state == platform::PathState::Missing) return candidate;
    // An Unknown state ends the search at once, as trying further numbers could pass over a name
    // that was free.
    if (check.state == platform::PathState::Unknown) return fail(platform::error_text(check.code));
  }
  return fail(platform::error_text(EEXIST));
}

NamedMove move_to_free_name(const std::string& folder, const std::string& stem,
                            const std::string& extension,
                            const std::function<platform::MoveResult(const std::string&)>& move) {
  const std::size_t limit = platform::max_name_bytes(folder);
  NamedMove named;
  for (std::uint64_t n = 0; n <= kLastNumber; ++n) {
    named.path = join_path(folder, numbered_name(stem, n, extension, limit));
    named.result = move(named.path);
    // Only a taken name leads to the next number; success and every other failure go straight back
    // to the caller.
    if (named.result.outcome != platform::MoveOutcome::NameTaken) return named;
  }
  // The last result still says NameTaken here. It becomes a plain failure with EEXIST, so callers
  // can turn its code into a text like any other.
  named.result = {platform::MoveOutcome::Failed, EEXIST};
  return named;
}

Result<std::string> place_output(const std::string& source, const std::string& folder,
                                 const std::string& stem, const std::string& extension,
                                 bool may_move) {
  const std::string dir = normalize_path(folder);
  // Named in the error when the copy fails before any final name has been tried.
  const std::string first_name = join_path(dir, numbered_name(stem, 0, extension,
                                                              platform::max_name_bytes(dir)));
  // Moving a file that has other hard links would leave the output sharing its data with them, so
  // such a source is copied even with may_move.
  if (may_move && is_single_name(source)) {
    const NamedMove named = move_to_free_name(dir, stem, extension, [&](const std::string& to) {
      return platform::move_no_replace(source, to);
    });
    if (named.result.outcome == platform::MoveOutcome::Moved) {
      platform::take_folder_access(named.path);
      return named.path;
    }
    // Another file system is no cause: the copy below says what really went wrong, if anything.
    if (named.result.code != EXDEV) {
      return fail(place_error(named.path, platform::error_text(named.result.code)));
    }
  }
  auto placed = copy_to_free_name(source, dir, stem, extension, first_name);
  if (!placed) return fail(place_error(placed.error().path, placed.error().text));
  // The source goes only after the output is in place. A failed removal is ignored because the
  // output is already complete, and other hard links to the same data are untouched.
  if (may_move) {
    std::error_code ec;
    fs::remove(platform::native_path(source), ec);
  }
  return *placed;
}

Result<std::string> move_used_picture(const std::string& picture) {
  const std::string parent = parent_folder(picture);
  // A bare file name has no parent, so the folder is made in the current directory.
  const std::string side = join_path(parent.empty() ? std::string(".") : parent, "已用图片");
  std::error_code ec;
  fs::create_directories(platform::native_path(side), ec);
  if (ec) return fail(ec.message());

  const std::string name = file_name(picture);
  std::string stem = file_stem(name);
  const std::string ext = file_extension(name);
  // Without this the names would be ".png", then "(1).png".
  if (stem.empty()) stem = "file";
  const NamedMove moved = move_to_free_name(side, stem, ext, [&](const std::string& to) {
    return platform::move_no_replace(picture, to);
  });
  if (moved.result.outcome == platform::MoveOutcome::Moved) return moved.path;
  if (moved.result.code != EXDEV) return fail(platform::error_text(moved.result.code));

  // Another file system: copy, and delete the original only once the copy is whole.
  auto copied = copy_to_free_name(picture, side, stem, ext, join_path(side, name));
  if (!copied) return fail(copied.error().text);
  // remove() also answers false, with no error set, when the file was already gone; that case
  // needs the fixed text. Either way the copy stays in the side folder.
  if (!fs::remove(platform::native_path(picture), ec))
    return fail(ec ? ec.message() : std::string("图片未能删除"));
  return *copied;
}

std::string temp_video(const RenderSettings& settings, const std::string& prefix) {
  return join_path(settings.temp_dir, prefix + random_token(6) + ".mp4");
}

void discard_file(const std::string& path) {
  std::error_code ec;
  fs::remove(platform::native_path(path), ec);
}

Result<std::string> deliver_output(const JobContext& ctx, const std::string& current,
                                   const std::string& folder, const std::string& stem,
                                   std::uint64_t row, const std::string& row_name,
                                   bool may_move) {
  const auto placed = place_output(current, folder, stem, "mp4", may_move);
  if (!placed) {
    emit_row(ctx, row, row_name, kRowFailed, placed.error().text, 1.0);
    emit_detail(ctx, "error", placed.error().text);
    return fail(placed.error());
  }
  // Shows the name really used, which may differ from the stem: if clip.mp4 was taken, the row
  // says clip(1).mp4.
  emit_row(ctx, row, row_name, kRowDone, file_name(*placed), 1.0);
  emit_detail(ctx, "ok", "成品：" + *placed);
  return *placed;
}

}  // namespace lm
