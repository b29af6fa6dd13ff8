#pragma once
// The request records of the three start commands, read strictly from JSON.
#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "jobs/title_options.h"
#include "render/fit.h"

namespace lm {

struct EncodeOpts {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool useImageSize = false;
  std::string bitrate = "6M";
  std::uint32_t fps = 30;
  double durMin = 3.0;
  double durMax = 3.0;
  double zoom = 1.5;
  std::string effectMode = "random";
  std::string effect = "zoom-in";
  std::string transition;
  double transitionSec = 0.5;
  bool beatSync = false;
  bool audioFade = true;   // fade the music where the video cuts it
  bool loudness = false;   // bring the music to the platforms' level
  double videoFade = 0;    // seconds of the picture's fade from and to black (0..3)
  Fit fit = Fit::Cover;
};

struct SingleRequest {
  std::string imageDir;
  std::string audioDir;
  std::string stickerDir;
  std::string outputDir;
  bool useSticker = false;
  bool deleteUsed = false;
  bool dedup = false;
  std::string plan;
  std::uint32_t targetCount = 999;
  bool limitLength = false;
  double limitSeconds = 5.0;
  EncodeOpts encode;
  TitleOptions title;
};

struct MultiRequest {
  std::string sourceDir;
  std::string outputDir;
  std::string musicDir;
  bool useBgm = false;
  std::string mode;
  double imageSeconds = 3.0;
  bool randomEffect = true;
  bool customSize = false;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool useSticker = false;
  std::string stickerDir;
  std::uint32_t fps = 30;
  std::string bitrate = "6M";
  double zoom = 1.5;
  std::string transition;
  double transitionSec = 0.5;
  bool beatSync = false;
  TitleOptions title;
  bool audioFade = true;
  bool loudness = false;
  double videoFade = 0;
  Fit fit = Fit::Cover;
};

// The frames a material check judges the pictures' fit against: the mode, and the output size,
// or 0 x 0 when each video takes the size of its first picture.
struct FitFrame {
  Fit fit = Fit::Auto;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TranscodeRequest {
  std::string sourceDir;
  std::string outputDir;
  bool loudness = false;
};

// The longest fade of the picture from and to black a request may ask for, in seconds.
inline constexpr double kMaxVideoFade = 3.0;

// The value must already be free of duplicate keys (parse_strict_json). Errors name the key.
// A bitrate must read as parse_bitrate does ("6M", "5.5M", "800k", "800000"); a fit
// mode is one of fit_from_name's names.
// Numbers a job could only misread are refused, so none reaches a job: sizes 16..16384, fps
// 1..120, durations above 0 with durMin <= durMax, zoom 1..10, a transition length above 0,
// targetCount at least 1, limitSeconds above 0. A value the plan or mode leaves unused is not
// judged (single: matchAudio uses no durations, zoom or transition, fixed no target count,
// limitSeconds counts only with limitLength under matchAudio, transitionSec only with a
// transition under fitMusic; multi: the size only with customSize, zoom only with
// randomEffect, transitionSec only with a transition).
// The member "title" (both video jobs) is checked strictly: its texts must be one of their
// values, its colour "#RRGGBB", its size 0.01..0.2, its seconds not below 0.
// Every folder and file member is normalised (normalize_path) and, when relative, made absolute
// against the working folder; an empty one stays empty.
Result<SingleRequest> read_single_request(const Json& value);
Result<MultiRequest> read_multi_request(const Json& value);
Result<TranscodeRequest> read_transcode_request(const Json& value);
// `fit` is required; errors name the key under "frame.".
Result<FitFrame> read_fit_frame(const Json& value);

// "未知制作方案: " + plan unless it is "fixed", "fitMusic" or "matchAudio".
Status known_plan(const std::string& plan);

// Normalises and creates the output folder: "未设置成品目录" / "无法创建成品目录 …".
Result<std::string> check_output_dir(const std::string& output_dir);

}  // namespace lm
