#include "jobs/precheck.h"

#include <algorithm>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "media/probe.h"
#include "media/tools.h"
#include "core/worker_pool.h"

namespace lm {
namespace {

struct Item {
  std::string path;
  bool picture = false;
  MediaProbe probe;
  // The displayed size of a picture (EXIF rotation applied), when it could be read.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> shown;
  std::string level;
  std::string detail;
};

void probe_item(const std::string& ffprobe, Item& item) {
  item.probe = probe_media(ffprobe, item.path);
  if (item.picture && !item.probe.error && item.probe.has_video) {
    if (auto size = picture_size(ffprobe, item.path)) item.shown = *size;
  }
}

// Each worker takes the next unprobed file and writes only that file's slot.
void probe_all(const std::string& ffprobe, std::vector<Item>& items) {
  run_on_workers(items.size(), probe_workers(), [&](std::size_t i) {
    probe_item(ffprobe, items[i]);
    return true;
  });
}

void judge_picture(Item& item) {
  const MediaProbe& p = item.probe;
  item.level = "error";
  if (p.error) {
    item.detail = *p.error;
    return;
  }
  const auto [width, height] = item.shown.value_or(std::pair{p.width, p.height});
  if (!p.has_video || width == 0 || height == 0) {
    item.detail = "读不到图像尺寸，文件可能已损坏";
    return;
  }
  item.level = "ok";
  item.detail = std::to_string(width) + "x" + std::to_string(height) + "｜" + p.video_codec;
  const std::uint32_t shorter = std::min(width, height);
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

void judge_audio(Item& item) {
  const MediaProbe& p = item.probe;
  item.level = "error";
  if (p.error) {
    item.detail = *p.error;
  } else if (!p.has_audio) {
    item.detail = "读不到音频流，文件可能已损坏";
  } else if (!(p.duration > 0)) {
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

int level_rank(const std::string& level) {
  if (level == "error") return 0;
  if (level == "warn") return 1;
  return 2;
}

}  // namespace

Result<OJson> precheck_materials(const std::string& dir) {
  const std::string folder = normalize_path(dir);
  auto listing = list_dir(folder);
  if (!listing) return fail(listing.error());
  std::vector<std::string> pictures = listing->images;
  std::vector<std::string> audios = listing->audios;
  std::vector<std::string> skipped_names = listing->non_utf8;
  if (pictures.empty() && audios.empty()) {
    // The layout of the one-video-per-sub-folder job: the material sits one level down.
    for (const std::string& name : list_subdirs(folder).value_or(std::vector<std::string>{})) {
      auto sub = list_dir(join_path(folder, name));
      if (!sub) continue;
      pictures.insert(pictures.end(), sub->images.begin(), sub->images.end());
      audios.insert(audios.end(), sub->audios.begin(), sub->audios.end());
      skipped_names.insert(skipped_names.end(), sub->non_utf8.begin(), sub->non_utf8.end());
    }
  }

  OJson logs = OJson::array();
  logs.push_back("目录：" + folder);
  logs.push_back("发现图片 " + std::to_string(pictures.size()) + " 张，音频 " +
                 std::to_string(audios.size()) + " 个");
  if (const std::string line = non_utf8_warning(skipped_names); !line.empty()) logs.push_back(line);
  if (pictures.empty() && audios.empty()) return fail("目录里没有找到图片或音频素材：" + dir);

  std::vector<Item> items;
  for (const auto& path : pictures) items.push_back(Item{path, true, {}, {}, {}, {}});
  for (const auto& path : audios) items.push_back(Item{path, false, {}, {}, {}, {}});
  // Always located afresh: the check may run while the tool pair is being replaced.
  probe_all(locate_tools().ffprobe, items);

  std::uint64_t errors = 0, warnings = 0;
  for (Item& item : items) {
    item.picture ? judge_picture(item) : judge_audio(item);
    errors += item.level == "error";
    warnings += item.level == "warn";
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return level_rank(a.level) < level_rank(b.level);
  });

  OJson list = OJson::array();
  for (const Item& item : items) {
    OJson entry = OJson::object();
    entry["name"] = file_name(item.path);
    entry["kind"] = item.picture ? "image" : "audio";
    entry["level"] = item.level;
    entry["detail"] = item.detail;
    list.push_back(std::move(entry));
  }
  logs.push_back("预检完成：" + std::to_string(errors) + " 个错误，" + std::to_string(warnings) +
                 " 个提示");

  OJson result = OJson::object();
  result["dir"] = folder;
  result["images"] = pictures.size();
  result["audios"] = audios.size();
  result["problems"] = errors;
  result["warnings"] = warnings;
  result["items"] = std::move(list);
  result["logs"] = std::move(logs);
  return result;
}

}  // namespace lm
