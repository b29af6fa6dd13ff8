/*
 * Lists a folder through the path helpers and turns a result without the needed kind of file into
 * an error naming that folder. Each function tests the result before looking inside it, so a
 * listing error passes through with its own text.
 */
#include "jobs/material.h"

#include "core/text.h"

namespace lm {
namespace {

std::string supported(const std::vector<std::string>& exts) { return "（支持 " + join(exts, "/") + "）："; }

}  // namespace

Result<DirListing> picture_folder(const std::string& dir) {
  auto listing = list_dir(normalize_path(dir));
  // The listing uses the normalised path, while the message repeats dir exactly as the caller gave
  // it.
  if (listing && listing->images.empty()) return fail("图片目录没有可用图片" + supported(picture_exts()) + dir);
  return listing;
}

Result<DirListing> audio_folder(const std::string& dir) {
  auto listing = list_dir(normalize_path(dir));
  if (listing && listing->audios.empty()) return fail("音频目录没有可用音频" + supported(audio_exts()) + dir);
  return listing;
}

Result<std::vector<std::string>> source_subfolders(const std::string& dir,
                                                   std::vector<std::string>* non_utf8) {
  auto folders = list_subdirs(normalize_path(dir), non_utf8);
  if (folders && folders->empty()) return fail("素材目录下没有子文件夹，无法制作：" + dir);
  return folders;
}

Result<DirListing> transcode_folder(const std::string& dir) {
  auto listing = list_dir(normalize_path(dir));
  if (listing && listing->audios.empty()) return fail("音频素材目录里没有音频文件" + supported(audio_exts()) + dir);
  return listing;
}

}  // namespace lm
