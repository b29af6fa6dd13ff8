// Driver for bench/quality: renders through the program's own paths, libx264 at 6M.
//   quality_driver clip <picture> <effect> <WxH> <fps> <seconds> <zoom> <out>   one clip ("" effect: still)
//   quality_driver seam <picture> <WxH> <out>     two 2-second still clips of the picture joined by a fade
//   quality_driver sticker <picture> <png> <WxH> <out>  a 1-second still clip with the sticker painted on
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "jobs/finishing.h"
#include "render/clip.h"
#include "render/join.h"

namespace {

lm::RenderSettings settings(const std::string& work, std::uint32_t fps, double zoom) {
  lm::RenderSettings s;
  s.ffmpeg = "ffmpeg";
  s.ffprobe = "ffprobe";
  s.fps = fps;
  s.zoom = zoom;
  s.bitrate = "6M";
  s.temp_dir = work;
  return s;
}

bool size(const std::string& text, std::uint32_t& w, std::uint32_t& h) {
  return std::sscanf(text.c_str(), "%ux%u", &w, &h) == 2;
}

int report(const lm::Status& status) {
  if (status) return 0;
  std::cerr << status.error().text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::uint32_t w = 0, h = 0;
  if (mode == "clip" && argc == 9 && size(argv[4], w, h)) {
    const auto s = settings(std::filesystem::path(argv[8]).parent_path(), std::stoul(argv[5]), std::stod(argv[7]));
    return report(lm::render_clip(s, argv[2], w, h, std::stod(argv[6]), argv[3], argv[8]));
  }
  if (mode == "seam" && argc == 5 && size(argv[3], w, h)) {
    const std::string out = argv[4], dir = std::filesystem::path(out).parent_path();
    const auto s = settings(dir, 30, 1.5);
    const std::vector<std::string> clips{dir + "/seam_a.mp4", dir + "/seam_b.mp4"};
    for (const auto& clip : clips) {
      if (int rc = report(lm::render_clip(s, argv[2], w, h, 2.0, "", clip))) return rc;
    }
    return report(lm::join_clips(s, clips, out, lm::TransitionPlan{{"fade"}, 1.0}, 0));
  }
  if (mode == "sticker" && argc == 6 && size(argv[4], w, h)) {
    const std::string out = argv[5];
    const auto s = settings(std::filesystem::path(out).parent_path(), 30, 1.5);
    auto sticker = lm::sticker_overlay(s, argv[3], w, h);
    if (!sticker) return report(lm::fail(sticker.error()));
    lm::FrameDecor decor;
    decor.overlays.push_back(std::move(*sticker));
    const lm::VideoPlace place{std::make_shared<const lm::FrameDecor>(std::move(decor)), 0};
    return report(lm::render_clip(s, argv[2], w, h, 1.0, "", out, place));
  }
  std::cerr << "usage: see the head of quality_driver.cpp\n";
  return 2;
}
