#include <algorithm>

#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"

namespace lm {
namespace {

enum class Kind { Folder, File };

struct Entry {
  std::string name;
  Kind kind;
};

struct Entries {
  std::string dir;  // normalised
  std::vector<Entry> entries;
  std::vector<std::string> non_utf8;
};

bool contains_ext(const std::vector<std::string>& list, const std::string& ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// Reads a folder's visible entries. Links are followed when judging an entry: a link to a
// folder is a folder and a link to a regular file is a file; broken links, pipes, sockets
// and devices are left out without a word.
Result<Entries> read_entries(const std::string& folder) {
  Entries out;
  out.dir = normalize_path(folder);
  if (auto local = check_local_path(out.dir); !local) return fail(local.error());
  const auto folder_facts = platform::file_facts(out.dir);
  if (out.dir.empty() || !folder_facts || folder_facts->type != platform::FileType::Folder)
    return fail("目录不存在或不可访问: " + out.dir);
  const auto names = platform::folder_names(out.dir);
  if (!names) return fail("读取目录失败 " + out.dir + ": " + names.error().text);
  for (const std::string& name : *names) {
    if (name.empty() || name.front() == '.') continue;
    if (!is_valid_utf8(name)) {
      // Such a name cannot travel in JSON; the job names it in a warning instead.
      out.non_utf8.push_back(lossy_utf8(name));
      continue;
    }
    const auto facts = platform::file_facts(join_path(out.dir, name));  // follows links
    if (!facts) continue;
    if (facts->type == platform::FileType::Folder)
      out.entries.push_back({name, Kind::Folder});
    else if (facts->type == platform::FileType::Regular)
      out.entries.push_back({name, Kind::File});
  }
  std::stable_sort(out.non_utf8.begin(), out.non_utf8.end());
  return out;
}

}  // namespace

Result<DirListing> list_dir(const std::string& folder) {
  auto read = read_entries(folder);
  if (!read) return fail(read.error());
  DirListing listing;
  listing.dir = read->dir;
  listing.non_utf8 = std::move(read->non_utf8);
  for (const Entry& e : read->entries) {
    if (e.kind == Kind::Folder) {
      listing.subDirs.push_back(e.name);
      continue;
    }
    const std::string ext = ascii_lower(file_extension(e.name));
    if (ext.empty()) continue;
    if (contains_ext(picture_exts(), ext))
      listing.images.push_back(join_path(listing.dir, e.name));
    else if (contains_ext(audio_exts(), ext))
      listing.audios.push_back(join_path(listing.dir, e.name));
  }
  // std::string compares as unsigned bytes, which is the order the lists promise.
  std::stable_sort(listing.images.begin(), listing.images.end());
  std::stable_sort(listing.audios.begin(), listing.audios.end());
  std::stable_sort(listing.subDirs.begin(), listing.subDirs.end());
  return listing;
}

Result<std::vector<std::string>> list_subdirs(const std::string& folder,
                                              std::vector<std::string>* non_utf8) {
  auto read = read_entries(folder);
  if (!read) return fail(read.error());
  if (non_utf8) non_utf8->insert(non_utf8->end(), read->non_utf8.begin(), read->non_utf8.end());
  std::vector<std::string> names;
  for (const Entry& e : read->entries)
    if (e.kind == Kind::Folder) names.push_back(e.name);
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::string non_utf8_warning(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  return "文件名不是 UTF-8，已跳过：" + join(names, "、");
}

}  // namespace lm
