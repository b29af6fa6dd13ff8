/*
 * Checks a material folder without making any video: files are gathered into one flat list of
 * Items, probed in parallel, judged one by one and written out as JSON. The Item carries the state
 * between the steps: gathering fills path, kind, group and folder, probing adds probe and shown,
 * and judging sets level and detail. Folder and titles items are judged as they are made. The
 * order of the steps matters, because the fit count needs judged levels and the gathered order,
 * and so has to come before the sort. An unusable file becomes an item with level "error" and does
 * not end the check.
 */
#include "jobs/precheck.h"

#include <algorithm>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "jobs/material.h"
#include "jobs/titles.h"
#include "media/frame_side.h"
#include "media/probe.h"
#include "media/tools.h"
#include "render/fit.h"

namespace lm {
namespace {

struct Item {
  std::string path;
  // "image", "audio", or "folder" and "titles" (judged on their own, never probed)
  std::string kind;
  std::size_t group = 0;  // 0: the checked folder; n: its n-th sub-folder
  std::string folder;  // the sub-folder's name, "" for the checked folder
  MediaProbe probe;
  // The displayed size of a picture (EXIF rotation applied), when it could be read.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shown;
  // "error", "warn" or "ok" once judged; empty for a file that is still to be judged.
  std::string level;
  std::string detail;
};

// Built member by member: GCC 12's optimiser misreads a braced temporary with an empty probe as
// possibly uninitialised, which fails the release build.
Item gathered(const std::string& path, const char* kind, std::size_t group, const std::string& folder) {
  Item item;
  item.path = path;
  item.kind = kind;
  item.group = group;
  item.folder = folder;
  return item;
}

void probe_item(const std::string& ffprobe, Item& item) {
  // Folder items share the list with the files, so they have to be skipped here.
  if (item.kind != "image" && item.kind != "audio") return;
  item.probe = probe_media(ffprobe, item.path);
  if (item.kind == "image" && !item.probe.error && item.probe.has_video) {
    // A failed reading leaves shown empty, and the judges then fall back to the width and height
    // in probe.
    if (auto size = picture_size(ffprobe, item.path)) item.shown = *size;
  }
}

// Each worker takes the next unprobed file and writes only that file's slot.
void probe_all(const std::string& ffprobe, std::vector<Item>& items) {
  // The list must keep its size while the workers run, since they hold references into the vector.
  run_on_workers(items.size(), probe_workers(), [&](std::size_t i) {
    probe_item(ffprobe, items[i]);
    return true;
  });
}

// Starts from "error" so that the early returns need only a detail. Later findings append to the
// detail and set "warn", so one picture can collect several: 641x481 gets the remark for a shorter
// side up to 719 and the one for odd sides.
void judge_picture(Item& item) {
  const MediaProbe& p = item.probe;
  item.level = "error";
  if (p.error) {
    item.detail = *p.error;
    return;
  }
  // The displayed size wins over the probed one: a picture stored as 4000x3000 but shown turned is
  // reported as 3000x4000.
  const auto [width, height] = item.shown.value_or(std::pair{p.width, p.height});
  if (!p.has_video || width == 0 || height == 0) {
    item.detail = "读不到图像尺寸，文件可能已损坏";
    return;
  }
  item.level = "ok";
  item.detail = std::to_string(width) + "x" + std::to_string(height) + "｜" + p.video_codec;
  const std::uint32_t shorter = std::min(width, height);
  // Both bounds are inclusive and look at the shorter side: 1920x479 gets the first remark,
  // 1920x480 the second and 1280x720 neither.
  if (shorter <= 479) {
    item.detail += "｜分辨率偏低，放大到成片尺寸会明显发糊";
    item.level = "warn";
  } else if (shorter <= 719) {
    item.detail += "｜分辨率一般，大尺寸输出可能不够清晰";
    item.level = "warn";
  }
  if (width % 2 != 0 || height % 2 != 0) {
    item.detail += "｜宽或高是奇数，输出时会自动补成偶数";
    item.level = "warn";
  }
}

// Reports the first cause that applies, from a failed probe down to a missing duration; the
// stream's details are written only once all three tests have passed.
void judge_audio(Item& item) {
  const MediaProbe& p = item.probe;
  item.level = "error";
  if (p.error) {
    item.detail = *p.error;
  } else if (!p.has_audio) {
    item.detail = "读不到音频流，文件可能已损坏";
  } else if (!(p.duration > 0)) {
    // Covers zero, negative and NaN durations alike: NaN > 0 is false, so the negated test catches
    // what duration <= 0 would let through.
    item.detail = "读不到音频时长，文件可能已损坏";
  } else {
    item.level = "ok";
    item.detail = fixed(p.duration, 1) + "s｜" + p.audio_codec + "｜" +
                  std::to_string(p.sample_rate) + "Hz｜" + std::to_string(p.channels) + " 声道";
    if (p.channels >= 3) {
      item.detail += "｜多声道，混音时会自动降为立体声";
      item.level = "warn";
    }
  }
}

// The titles file against the videos to make; its line goes to the logs.
Item judge_titles(const TitleCount& titles, OJson& logs, std::optional<std::size_t>& count) {
  // A list that cannot be read returns before count is set and before anything is logged, which is
  // how precheck_materials comes to answer null for it.
  Item item = gathered(titles.file, "titles", 0, "");
  item.level = "error";
  const auto list = read_title_list(titles.file);
  if (!list) {
    item.detail = list.error().text;
    return item;
  }
  count = list->size();
  item.level = "ok";
  item.detail = "共 " + std::to_string(list->size()) + " 条标题";
  if (titles.videos) item.detail += "，将制作 " + std::to_string(*titles.videos) + " 个视频";
  // Logged before the comparison below, so the log line goes without the remark about too few
  // titles.
  logs.push_back("标题文件：" + item.detail);
  // Equal numbers are fine: 5 titles for 5 videos stay "ok", 3 for 5 give "warn". With an unknown
  // number of videos there is no comparison.
  if (titles.videos && list->size() < *titles.videos) {
    item.level = "warn";
    item.detail += "｜标题比视频少，用完后会从头再用";
  }
  return item;
}

// Covers only pictures whose own size and output size are both known, so the sum can be less than
// the number of pictures.
struct FitCounts {
  std::uint64_t whole = 0;
  std::uint64_t cropped = 0;
};

// Call it on judged pictures only. judge_picture leaves "error" on a zero side, so a size returned
// here has two non-zero sides.
std::optional<std::pair<std::uint32_t, std::uint32_t>> measured(const Item& item) {
  if (item.level == "error") return std::nullopt;
  return item.shown.value_or(std::pair{item.probe.width, item.probe.height});
}

// The output size of each video as its job works it out: the requested size, or the size of
// the video's first picture; unknown when that picture cannot be measured.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_of(const std::vector<Item>& items,
                                                                 const Item& item, const FitFrame& frame) {
  // Both sides must be given; if either is 0 the size comes from the first picture instead.
  if (frame.width > 0 && frame.height > 0) return std::pair{even_side(frame.width), even_side(frame.height)};
  // The search finds at least item itself, because judge_fit asks only for pictures of this same
  // list; that is why first is used without a test against end().
  const auto first = std::find_if(items.begin(), items.end(),
                                  [&](const Item& other) { return other.kind == "image" && other.group == item.group; });
  const auto size = measured(*first);
  if (!size) return std::nullopt;
  return std::pair{even_side(size->first), even_side(size->second)};
}

// Runs before the items are sorted, while each video's first picture still leads its own.
FitCounts judge_fit(std::vector<Item>& items, const FitFrame& frame) {
  FitCounts counts;
  for (Item& item : items) {
    const auto size = item.kind == "image" ? measured(item) : std::nullopt;
    const auto shape = size ? frame_of(items, item, frame) : std::nullopt;
    // Without a requested size, a first picture that cannot be measured leaves its whole group out
    // of both counts.
    if (!shape) continue;
    const auto [w, h] = *size;
    const Fit decided = fit_for_size(frame.fit, w, h, shape->first, shape->second);
    if (shown_whole(decided, w, h, shape->first, shape->second)) {
      ++counts.whole;
      continue;
    }
    ++counts.cropped;
    const double cut = 100.0 * (1.0 - cover_kept(w, h, shape->first, shape->second));
    // A kept share of 0.75 gives 25%. The lower bound of 1 keeps a cut of 0.3% from being shown as
    // 0%. The level stays as it was, so cropping alone is no warning.
    item.detail += "｜铺满画面会裁掉约 " + std::to_string(std::max<std::int64_t>(1, round_half_away(cut))) + "%";
  }
  return counts;
}

std::string fit_label(Fit fit) {
  // There is no default case, so a compiler that checks enum switches can point out a mode added
  // later; Cover leaves the switch for the label below it.
  switch (fit) {
    case Fit::Blur: return "模糊背景";
    case Fit::Black: return "黑边";
    case Fit::Auto: return "自动";
    case Fit::Cover: break;
  }
  return "铺满裁切";
}

// Smaller ranks sort first; whatever is neither "error" nor "warn" goes last.
int level_rank(const std::string& level) {
  if (level == "error") return 0;
  if (level == "warn") return 1;
  return 2;
}

// What a check gathers before it probes: the files, and the folder items it has judged.
struct Gathered {
  // Holds folder items too, so its size can exceed pictures plus audios, which count files only.
  std::vector<Item> items;
  std::size_t pictures = 0;
  std::size_t audios = 0;
  std::vector<std::string> non_utf8;
};

void add_files(Gathered& g, const DirListing& listing, std::size_t group, const std::string& folder) {
  // Pictures must stay in listing order: frame_of takes the first image item of a group as the
  // first picture of that video.
  for (const auto& path : listing.images) g.items.push_back(gathered(path, "image", group, folder));
  for (const auto& path : listing.audios) g.items.push_back(gathered(path, "audio", group, folder));
  g.pictures += listing.images.size();
  g.audios += listing.audios.size();
  g.non_utf8.insert(g.non_utf8.end(), listing.non_utf8.begin(), listing.non_utf8.end());
}

void add_folder(Gathered& g, const std::string& path, std::size_t group, const std::string& folder,
                const std::string& level, const std::string& detail) {
  Item item = gathered(path, "folder", group, folder);
  item.level = level;
  item.detail = detail;
  g.items.push_back(std::move(item));
}

// The sub-folders in byte order, each listed; one that cannot be listed is passed over.
void add_subfolders(Gathered& g, const std::string& folder, const std::vector<std::string>& names,
                    bool flag_empty) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = join_path(folder, names[i]);
    auto sub = list_dir(path);
    if (!sub) continue;
    // i + 1 keeps 0 free for the checked folder. A sub-folder passed over leaves a gap in the
    // numbers, which does no harm since they are only compared.
    add_files(g, *sub, i + 1, names[i]);
    if (flag_empty && sub->images.empty()) {
      add_folder(g, path, i + 1, names[i], "warn", "子目录内没有图片，制作时会跳过");
    }
  }
}

// Fails only when the folder itself cannot be listed. Material that does not suit the job becomes
// a folder item that is already judged.
Result<Gathered> gather(const std::string& folder, const PrecheckPurpose& purpose) {
  auto listing = list_dir(folder);
  if (!listing) return fail(listing.error());
  Gathered g;
  if (purpose.job == "multi") {
    // The job makes one video per sub-folder and never looks at the folder's own files.
    auto names = source_subfolders(folder, &g.non_utf8);
    if (!names) {
      // This item also keeps the list from being empty, so precheck_materials goes on to report
      // it.
      add_folder(g, folder, 0, "", "error", names.error().text);
      return g;
    }
    add_subfolders(g, folder, *names, true);
    // Without pictures there is no video to time, and the listed sub-folders already carry their
    // own warnings.
    if (purpose.mode == "audio" && g.pictures > 0 && g.audios == 0) {
      add_folder(g, folder, 0, "", "warn",
                 "所有子目录都没有音频：「模式 1」会全部按「每个图片持续」的秒数制作");
    }
    return g;
  }
  add_files(g, *listing, 0, "");
  if (purpose.job == "single") {
    if (listing->images.empty()) add_folder(g, folder, 0, "", "error", picture_folder(folder).error().text);
  } else if (g.items.empty()) {
    // The layout of the one-video-per-sub-folder job: the material sits one level down.
    add_subfolders(g, folder, list_subdirs(folder).value_or(std::vector<std::string>{}), false);
  }
  // A plain check can return with no items, also when the sub-folders could not be listed;
  // precheck_materials turns that into its error.
  return g;
}

}  // namespace

Result<std::optional<TitleCount>> read_title_count(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const auto file = value.find("file");
  const auto videos = value.find("videos");
  if (!value.is_object() || file == value.end() || !file->is_string()) {
    return fail(ErrorKind::BadInput, "预检参数错误：titles.file 应为文本");
  }
  TitleCount out{absolute_path(normalize_path(file->get<std::string>())), std::nullopt};
  if (videos != value.end() && !videos->is_null()) {
    // Accepts a signed integer that is not negative, and refuses -1, 2.0 and "3". The sign has to
    // be settled before the unsigned read below, which would turn -1 into a huge number.
    const bool whole = videos->is_number_unsigned() ||
                       (videos->is_number_integer() && videos->get<std::int64_t>() >= 0);
    if (!whole) {
      return fail(ErrorKind::BadInput, "预检参数错误：titles.videos 应为不小于 0 的整数");
    }
    out.videos = videos->get<std::uint64_t>();
  }
  return out;
}

Result<OJson> precheck_materials(const std::string& dir, const PrecheckPurpose& purpose,
                                 const std::optional<TitleCount>& titles,
                                 const std::optional<FitFrame>& frame) {
  const std::string folder = normalize_path(dir);
  auto gathered = gather(folder, purpose);
  if (!gathered) return fail(gathered.error());
  std::vector<Item>& items = gathered->items;

  OJson logs = OJson::array();
  logs.push_back("目录：" + folder);
  logs.push_back("发现图片 " + std::to_string(gathered->pictures) + " 张，音频 " +
                 std::to_string(gathered->audios) + " 个");
  if (const std::string line = non_utf8_warning(gathered->non_utf8); !line.empty()) logs.push_back(line);
  // Tested before the titles item is added, which would otherwise hide that the folder is empty.
  if (items.empty()) return fail("目录里没有找到图片或音频素材：" + dir);

  // Always located afresh: the check may run while the tool pair is being replaced.
  probe_all(locate_tools().ffprobe, items);

  for (Item& item : items) {
    if (item.kind == "image") judge_picture(item);
    if (item.kind == "audio") judge_audio(item);
  }
  std::optional<std::size_t> title_count;
  // Added after the files are judged but before the totals, so its level is counted; group 0 sorts
  // it among the items of the checked folder.
  if (titles) items.push_back(judge_titles(*titles, logs, title_count));
  std::uint64_t errors = 0, warnings = 0;
  for (const Item& item : items) {
    errors += item.level == "error";
    warnings += item.level == "warn";
  }
  OJson fit = nullptr;
  std::string fit_line;
  if (frame) {
    // Changes details but no levels, so the totals counted above stay true.
    const FitCounts counts = judge_fit(items, *frame);
    fit = OJson{{"mode", fit_name(frame->fit)}, {"whole", counts.whole}, {"cropped", counts.cropped}};
    fit_line = "按「" + fit_label(frame->fit) + "」适配画面：完整显示 " + std::to_string(counts.whole) + " 张，裁切 " +
               std::to_string(counts.cropped) + " 张";
  }
  // Grouped by folder; within a group errors, then warnings, each in gathered order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.group != b.group) return a.group < b.group;
    return level_rank(a.level) < level_rank(b.level);
  });

  OJson list = OJson::array();
  for (const Item& item : items) {
    OJson entry = OJson::object();
    const std::string name = file_name(item.path);
    // Where file_name gives nothing, the whole path is shown, so that the entry still has a name.
    entry["name"] = name.empty() ? item.path : name;
    entry["kind"] = item.kind;
    entry["level"] = item.level;
    entry["detail"] = item.detail;
    entry["folder"] = item.folder;
    list.push_back(std::move(entry));
  }
  if (frame) logs.push_back(fit_line);
  logs.push_back("预检完成：" + std::to_string(errors) + " 个错误，" + std::to_string(warnings) +
                 " 个提示");

  OJson result = OJson::object();
  result["dir"] = folder;
  result["images"] = gathered->pictures;
  result["audios"] = gathered->audios;
  result["problems"] = errors;
  result["warnings"] = warnings;
  if (frame) result["fit"] = std::move(fit);
  result["items"] = std::move(list);
  result["logs"] = std::move(logs);
  // Keeps three cases apart: no key when no titles were passed, null for a list that could not be
  // read, and otherwise its length.
  if (titles) result["titles"] = title_count ? OJson(*title_count) : OJson(nullptr);
  return result;
}

}  // namespace lm
