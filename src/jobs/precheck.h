#pragma once
// The material check: probes every picture and audio file of a folder (or of its
// sub-folders) and reports per file whether it is usable.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "jobs/requests.h"

namespace lm {

// The job the checked folder is meant for. A plain check (job "") examines the folder's own
// material, or its sub-folders' when it holds none. "single" examines the folder's own files
// and reports a folder without pictures as an error in the start command's words. "multi"
// examines the sub-folders only: none at all is an error in the start command's words, a
// sub-folder without pictures a warning, and so is mode "audio" when no sub-folder holds audio.
struct PrecheckPurpose {
  std::string job;
  std::string mode;
};

// A titles file to count against the number of videos the job will make (when the page
// knows it).
struct TitleCount {
  std::string file;
  std::optional<std::uint64_t> videos;
};
// The titles argument of the check: null, or {"file": text, "videos": whole number or null}.
Result<std::optional<TitleCount>> read_title_count(const Json& value);

// Items carry `name`, `kind` ("image", "audio" or "folder"), `level`, `detail` and `folder`
// (the sub-folder they were found in, "" for the checked folder itself); they come grouped
// by folder (the checked folder first, then the sub-folders in byte order), errors first
// within a group. Errors: the listing's texts; for a plain check also
// "目录里没有找到图片或音频素材：" + dir. With titles, the result ends with "titles" (the
// list's length, null when it cannot be read) and the checked folder's items hold one of kind
// "titles" that says how the count compares, or why the list cannot be read.
// With a frame, the answer also holds, after "warnings", "fit": the mode's name and how many
// measured pictures its videos show whole and how many cropped ("mode", "whole", "cropped");
// a picture that will be cropped says by how much in its detail, and the logs count both.
Result<OJson> precheck_materials(const std::string& dir, const PrecheckPurpose& purpose = {},
                                 const std::optional<TitleCount>& titles = std::nullopt,
                                 const std::optional<FitFrame>& frame = std::nullopt);

}  // namespace lm
