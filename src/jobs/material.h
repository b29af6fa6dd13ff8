#pragma once
// The material a job cannot do without, judged one way by the start commands (which refuse
// at once), by the job when it runs and by the material check, so all three say the same.
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/result.h"

namespace lm {

// The pictures of the images-to-video job. Errors: list_dir's texts, or
// "图片目录没有可用图片（支持 jpg/…）：" + dir when the folder holds none.
Result<DirListing> picture_folder(const std::string& dir);
// The tracks of its audio plans. Errors: list_dir's texts, or
// "音频目录没有可用音频（支持 mp3/…）：" + dir.
Result<DirListing> audio_folder(const std::string& dir);
// The sub-folders of the one-video-per-sub-folder job (names, byte order; names that are not
// UTF-8 are added to *non_utf8 when asked for). Errors: list_subdirs's texts, or
// "素材目录下没有子文件夹，无法制作：" + dir.
Result<std::vector<std::string>> source_subfolders(const std::string& dir,
                                                   std::vector<std::string>* non_utf8 = nullptr);
// The files of the audio-to-MP3 job. Errors: list_dir's texts, or
// "音频素材目录里没有音频文件（支持 mp3/…）：" + dir.
Result<DirListing> transcode_folder(const std::string& dir);

}  // namespace lm
