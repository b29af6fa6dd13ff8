// Benchmark driver for painted clips: 3-second zoom-in clips at 1920x1080, 30 fps, libx264.
//   render_driver paint <picture> [frames]      paints frames of one clip on this thread: ms per frame
//   render_driver render <cache_dir> <picture>...  the clip pool: "ok N of M", then the seconds taken
//   render_driver frames <out_dir> <picture>...  writes each clip's painted frames to out_dir/clipN.yuv
//                                                 and prints the commands that encode them (one argument
//                                                 per line, a blank line after each command)
//   render_driver null <picture>...              paints every clip into ffmpeg's null muxer on the
//                                                 workers a hardware encoder gets: frames per second
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/worker_pool.h"
#include "media/runner.h"
#include "render/clip.h"
#include "render/clip_pool.h"
#include "render/frame_feed.h"
#include "render/view_path.h"
#include "render/work_picture.h"

namespace {

// Every mode shares this size and length, so the view path computed once in kClip fits each feed
// built below.
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr double kSeconds = 3.0;

// Only the cache folder differs between modes. It stays empty for those that drive the feed or the
// encoder themselves, and render passes the folder named on its command line.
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

// Uses the steady clock, so a change of the system time during a run can't bend the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts only the processor time of the calling thread; time spent waiting or in other threads is
// left out. A reading of 1 s and 500000000 ns gives 1000 + 500 = 1500 ms.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Computed once before main runs and only read afterwards, so the workers in null_muxer can share
// it without a lock.
const lm::ClipNumbers kClip = lm::clip_numbers(kWidth, kHeight, 30, 1.5, kSeconds);

// The answer is always 1, which lets a caller print the error and leave with a failing exit status
// in one return.
int report(const lm::Error& error) {
  std::cerr << error.text << "\n";
  return 1;
}

// Loads the picture before either clock starts, so the figures cover painting alone. A frame count
// other than kClip.frames changes how many frames are painted, not the path, which is still the
// one made for the 3-second clip.
int paint(const std::string& picture, std::int64_t frames) {
  const auto settings = bench_settings("");
  lm::WorkPictures work(settings, kWidth, kHeight);
  auto source = work.load(picture, "zoom-in");
  if (!source) return report(source.error());
  // The feed is handed a pointer to the loaded picture, so source has to outlive it; being
  // declared first, it is destroyed last.
  lm::FrameFeed feed = lm::FrameFeed::body({&*source, lm::clip_view_path(kClip, "zoom-in"), 0}, kWidth,
                                           kHeight, frames, {});
  const double cpu = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  // The painted bytes are dropped at once. An empty result ends the loop but doesn't tell a
  // finished clip from a broken one, hence the failure check before anything is printed.
  while (!feed.next().empty()) {
  }
  const double wall = seconds_since(start) * 1000;
  if (feed.failure()) return report(*feed.failure());
  // Both totals are divided by the requested count: 90 frames in 450 ms of wall time print as 5.00
  // ms. Wall time well above CPU time means the thread was waiting.
  std::printf("%.2f ms CPU, %.2f ms wall per frame\n", (thread_cpu_ms() - cpu) / frames, wall / frames);
  return 0;
}

// Times the whole pool run, from handing over the jobs to having all results. A failed clip goes
// to standard error and is left out of the count, so standard output keeps its two lines, and one
// failure is enough for exit status 1.
int render(const std::string& cache, const std::vector<std::string>& pictures) {
  const auto settings = bench_settings(cache);
  std::vector<lm::ClipJob> jobs;
  for (const auto& p : pictures) {
    jobs.push_back({lm::clip_request_key(p, "zoom-in", kSeconds, kWidth, kHeight), p, "zoom-in", kSeconds, 0,
                    "bench", {}});
  }
  const auto start = std::chrono::steady_clock::now();
  // The single span runs from 0 to the job count, so all the pictures belong to one group.
  const auto results = lm::render_clips(settings, jobs, kWidth, kHeight, {{0, jobs.size()}});
  const double seconds = seconds_since(start);
  std::size_t ok = 0;
  for (const auto& r : results) {
    if (r) ++ok;
    else std::cerr << r.error().text << "\n";
  }
  std::printf("ok %zu of %zu\n%.3f\n", ok, results.size(), seconds);
  return ok == results.size() ? 0 : 1;
}

// The program's own arguments for each clip, reading its frames from a file instead of a pipe.
int frames(const std::string& dir, const std::vector<std::string>& pictures) {
  // An empty cache folder is enough here, since the settings only serve to load pictures and to
  // build the arguments.
  const auto settings = bench_settings("");
  lm::WorkPictures work(settings, kWidth, kHeight);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    auto source = work.load(pictures[i], "zoom-in");
    if (!source) return report(source.error());
    const std::string raw = dir + "/clip" + std::to_string(i) + ".yuv";
    std::ofstream out(raw, std::ios::binary);
    lm::FrameFeed feed = lm::FrameFeed::body({&*source, lm::clip_view_path(kClip, "zoom-in"), 0}, kWidth,
                                             kHeight, kClip.frames, {});
    // Each frame is written before the next call to next(), so only one frame's bytes are needed
    // at a time and the file holds the frames back to back in order.
    for (auto bytes = feed.next(); !bytes.empty(); bytes = feed.next()) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The prefix run_ffmpeg puts before every encode whose length is known.
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-progress", "pipe:1", "-nostats"};
    // Asks for the same frame count that the feed above was given, so the command matches the
    // length of the raw file.
    auto clip = lm::clip_args(settings, kWidth, kHeight, kClip.frames, dir + "/clip" + std::to_string(i) + ".mp4");
    for (auto& a : clip) {
      // Only the input argument is exactly "pipe:0". The "pipe:1" of the progress prefix sits in
      // args, which this loop doesn't touch.
      if (a == "pipe:0") a = raw;
    }
    args.insert(args.end(), clip.begin(), clip.end());
    // One argument per line keeps paths with spaces whole without quoting. The program name isn't
    // among them, so whoever runs the command has to supply it.
    for (const auto& a : args) std::cout << a << "\n";
    std::cout << "\n";
  }
  return 0;
}

// Measures painting and the pipe into ffmpeg without the cost of an encoder. The clock starts
// before the pictures are loaded, so loading counts towards the time, unlike in paint.
int null_muxer(const std::vector<std::string>& pictures) {
  const auto settings = bench_settings("");
  std::atomic<std::int64_t> painted{0};
  std::atomic<bool> failed{false};
  lm::WorkPictures work(settings, kWidth, kHeight);
  const auto start = std::chrono::steady_clock::now();
  // The workers share work, painted and failed by reference, so the counters are atomic. All of
  // them are declared before this call and outlive the lambda.
  lm::run_on_workers(pictures.size(), lm::clip_workers("gpu"), [&](std::size_t i) {
    auto source = work.load(pictures[i], "zoom-in");
    // The assignment yields true, so this records the failure for the check after the run and
    // answers false for this clip.
    if (!source) return !(failed = true);
    lm::FrameFeed feed = lm::FrameFeed::body({&*source, lm::clip_view_path(kClip, "zoom-in"), 0}, kWidth,
                                             kHeight, kClip.frames, {});
    std::vector<std::string> args{"-y"};
    const auto input = lm::painted_input_args(kWidth, kHeight, 30, 1);
    args.insert(args.end(), input.begin(), input.end());
    // The null muxer discards what it receives, and "-" stands in for the output name ffmpeg still
    // expects.
    args.insert(args.end(), {"-f", "null", "-"});
    if (!lm::encode_feed(settings, feed, args, kSeconds)) return !(failed = true);
    // Added only once the whole clip went through, so a clip that failed partway contributes no
    // frames.
    painted += kClip.frames;
    return true;
  });
  const double seconds = seconds_since(start);
  // One failed clip voids the measurement: no rate is printed, because the time would include work
  // that isn't in the frame count.
  if (failed) return 1;
  std::printf("%lld frames in %.3f s: %.1f frames per second on %u workers\n",
              static_cast<long long>(painted.load()), seconds, static_cast<double>(painted) / seconds,
              lm::clip_workers("gpu"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "paint" && argc >= 3) return paint(argv[2], argc > 3 ? std::stoll(argv[3]) : kClip.frames);
  if (mode == "null" && argc >= 3) return null_muxer({argv + 2, argv + argc});
  // Both modes need a folder in argv[2] and at least one picture from argv[3] on, hence four
  // arguments including the program name.
  if ((mode == "render" || mode == "frames") && argc >= 4) {
    const std::vector<std::string> pictures(argv + 3, argv + argc);
    return mode == "render" ? render(argv[2], pictures) : frames(argv[2], pictures);
  }
  std::cerr << "usage: see the head of render_driver.cpp\n";
  return 2;
}
