// Benchmark driver for the clip pool: renders a folder of pictures as 3-second zoom-in clips
// at 1920x1080, 30 fps, libx264, or prints the ffmpeg argument lists a bare loop would run.
//   render_driver render <cache_dir> <picture>...   prints "ok N of M" and the seconds taken
//   render_driver print <out_dir> <picture>...      one argument per line, a blank line after each command
//   render_driver print-old <out_dir> <picture>...  the same with the earlier whole-pixel motion chain
//                                                    (untagged, default matrix), for comparing costs
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "media/runner.h"
#include "render/clip.h"
#include "render/clip_pool.h"

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr double kSeconds = 3.0;

// The motion filter and encoder tail this workload had before motion became sub-pixel exact and
// colour BT.709: zoompan alone, placing its window at whole (even) work pixels.
const char* const kOldFilter =
    "scale=2880:1620:force_original_aspect_ratio=increase,crop=2880:1620,setsar=1,"
    "zoompan=z='1+(1.5-1)*on/89':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=90:s=1920x1080:fps=30,"
    "setsar=1,format=yuv420p";

std::vector<std::string> old_chain(std::vector<std::string> args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-vf") args[i + 1] = kOldFilter;
    if (args[i].starts_with("-color")) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      --i;
    }
  }
  return args;
}

lm::RenderSettings bench_settings(const std::string& cache) {
  lm::RenderSettings s;
  s.ffmpeg = "ffmpeg";
  s.ffprobe = "ffprobe";
  s.fps = 30;
  s.zoom = 1.5;
  s.bitrate = "6M";
  s.cache_dir = cache;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: render_driver render|print <dir> <picture>...\n";
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  const std::vector<std::string> pictures(argv + 3, argv + argc);
  lm::RenderSettings settings = bench_settings(mode == "render" ? dir : "");

  if (mode == "print" || mode == "print-old") {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const std::string out = dir + "/clip" + std::to_string(i) + ".mp4";
      // The prefix run_ffmpeg puts before every encode whose length is known.
      std::vector<std::string> args{"-hide_banner", "-nostdin", "-progress", "pipe:1", "-nostats"};
      auto clip = lm::clip_args(settings, pictures[i], kWidth, kHeight, kSeconds, "zoom-in", out);
      if (mode == "print-old") clip = old_chain(clip);
      args.insert(args.end(), clip.begin(), clip.end());
      for (const auto& a : args) std::cout << a << "\n";
      std::cout << "\n";
    }
    return 0;
  }

  std::vector<lm::ClipJob> jobs;
  for (const auto& p : pictures) {
    jobs.push_back({lm::clip_request_key(p, "zoom-in", kSeconds, kWidth, kHeight), p, "zoom-in",
                    kSeconds, 0, "bench", {}});
  }
  const auto start = std::chrono::steady_clock::now();
  const auto results = lm::render_clips(settings, jobs, kWidth, kHeight, {{0, jobs.size()}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t ok = 0;
  for (const auto& r : results) {
    if (r) ++ok;
    else std::cerr << r.error().text << "\n";
  }
  std::printf("ok %zu of %zu\n%.3f\n", ok, results.size(), seconds);
  return ok == results.size() ? 0 : 1;
}
