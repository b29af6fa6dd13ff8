/*
 * Asks ffprobe about media files, one child process per question, and turns its text into numbers.
 * Every question goes through run_probe, which settles how a picture is opened, limits the time
 * and words the start failures; the caller picks the fields and output format and parses the
 * answer. The exit code is not consulted: what counts is whether the expected values can be read
 * from the output.
 */
#include "media/probe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/captured.h"
#include "media/file_arg.h"
#include "media/frame_side.h"
#include "media/picture_kind.h"
#include "media/runner.h"

namespace lm {

namespace {

// Holds for each single ffprobe run, including probe_video_frames, which has to read through the
// whole file within it.
constexpr std::chrono::seconds kProbeLimit{30};

// Goes by the extension alone, in any letter case. It only decides whether run_probe looks at the
// bytes; a picture under some other extension is probed like any media file.
bool is_picture(const std::string& file) {
  const std::string ext = ascii_lower(file_extension(file));
  const auto& exts = picture_exts();
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

std::string start_failure(const std::string& error) { return "调用 ffprobe 失败: " + error; }

// A picture is always read as that one file: left to itself ffprobe would read a name
// holding "%d" as a numbered sequence and describe another picture.
// Errors are final: "调用 ffprobe 失败: …" or a Cancelled error.
Result<Captured> run_probe(const std::string& ffprobe, std::vector<std::string> args,
                           const std::string& file, const CancelFlag& cancel) {
  Command command = hidden_command(ffprobe);
  command.args = {"-v", "error"};
  // The single-picture demuxer of what the file really is reads it as one file too, and
  // decodes a PNG saved as ".jpg" as a PNG.
  if (const auto kind = is_picture(file) ? sniff_picture(file) : std::nullopt) {
    command.args.insert(command.args.end(), {"-f", kind->pipe_demuxer});
  } else if (is_picture(file)) {
    // Reached for a picture extension whose bytes match no known signature, or whose file could
    // not be read; image2 is then told to take the name literally.
    command.args.insert(command.args.end(), {"-f", "image2", "-pattern_type", "none"});
  }
  command.args.insert(command.args.end(), args.begin(), args.end());
  // Kept in a variable because the same text is searched for in ffprobe's messages further down.
  const std::string given = file_arg(file);
  command.args.push_back(given);
  auto run = run_captured(command, kProbeLimit, cancel.get());
  if (!run) return fail(run.error().kind, start_failure(run.error().text));
  // Keeps its own error kind, so that callers can tell a stopped job from a file that cannot be
  // read.
  if (run->cancelled) return cancelled();
  // Half an answer read as a whole one would be wrong without a word.
  if (run->timed_out) return fail(ErrorKind::TimedOut, start_failure("超时"));
  // ffprobe's messages name the file as it was given; the user knows it by its path.
  for (std::size_t at = 0; (at = run->err.find(given, at)) != std::string::npos; at += file.size())
    run->err.replace(at, given.size(), file);
  return run;
}

// For messages only: a file name need not be valid UTF-8, while the texts it is put into should
// be.
std::string name_of(const std::string& file) { return lossy_utf8(file_name(file)); }

// A JSON member that is a non-negative integer within 32 bits; 0 otherwise.
std::uint32_t json_u32(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  // Unsigned numbers count as integers too, so they are split off and read in 64 bits first.
  // 4294967297 gives 0 here instead of wrapping to 1; a negative number takes the signed way below
  // and also gives 0.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(value) : 0;
  }
  const auto value = it->get<std::int64_t>();
  return value >= 0 && value <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(value) : 0;
}

// A missing member and one that is not a string both give an empty text, which the number parsers
// at the call sites turn into their default.
std::string json_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void take_stream(const Json& stream, MediaProbe& probe) {
  const std::string type = json_text(stream, "codec_type");
  const std::string codec = json_text(stream, "codec_name");
  if (type == "video") {
    probe.width = json_u32(stream, "width");
    probe.height = json_u32(stream, "height");
    // Cover art inside an audio file is a video stream to ffprobe, so this is set for such files
    // as well.
    probe.has_video = true;
    if (probe.video_codec.empty()) probe.video_codec = codec;
  } else if (type == "audio") {
    probe.channels = json_u32(stream, "channels");
    // ffprobe writes the sample rate into its JSON as a string, unlike the channel count, so it
    // needs parsing; a text that is no number gives 0.
    probe.sample_rate = parse_u32(json_text(stream, "sample_rate")).value_or(0);
    probe.has_audio = true;
    if (probe.audio_codec.empty()) probe.audio_codec = codec;
  }
}

// Rotation of a display matrix in degrees: a quarter or three-quarter turn swaps the sides.
bool turns_sideways(double degrees) {
  // The remainder keeps the sign of the angle, which is why both signs are tested: 450 gives 90
  // and -450 gives -90. Rounding comes first, so 89.99 still counts as a quarter turn.
  const long long quarter = std::llround(degrees) % 360;
  return quarter == 90 || quarter == -90 || quarter == 270 || quarter == -270;
}

}  // namespace

// Reports trouble in probe.error instead of a Result, so a caller has to look there first. A
// stopped run ends up there too, as plain text without its error kind.
MediaProbe probe_media(const std::string& ffprobe, const std::string& file,
                       const CancelFlag& cancel) {
  MediaProbe probe;
  Result<Captured> run =
      run_probe(ffprobe,
                {"-show_entries",
                 "stream=codec_type,codec_name,width,height,channels,sample_rate:format=duration",
                 "-of", "json"},
                file, cancel);
  if (!run) {
    probe.error = run.error().text;
    return probe;
  }
  // The last argument turns exceptions off: broken JSON comes back as a discarded value, which the
  // next test catches.
  const Json root = Json::parse(run->out, nullptr, false);
  if (root.is_discarded()) {
    probe.error = "无法解析探测结果（可能不是媒体文件）: " + stderr_summary(run->err);
    return probe;
  }
  if (root.is_object()) {
    if (auto streams = root.find("streams"); streams != root.end() && streams->is_array()) {
      for (const Json& stream : *streams) {
        if (stream.is_object()) take_stream(stream, probe);
      }
    }
    if (auto format = root.find("format"); format != root.end() && format->is_object()) {
      // A missing or unreadable duration stays 0 and is no error here, unlike in probe_duration.
      probe.duration = parse_double(json_text(*format, "duration")).value_or(0);
    }
  }
  if (!probe.has_video && !probe.has_audio) probe.error = "文件里既没有视频流也没有音频流";
  return probe;
}

// For callers that cannot go on without a length: success always means a finite number above 0.
Result<double> probe_duration(const std::string& ffprobe, const std::string& file,
                              const CancelFlag& cancel) {
  Result<Captured> run = run_probe(
      ffprobe, {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"},
      file, cancel);
  if (!run) return fail(run.error());
  const std::string out = trim(run->out);
  // No output at all and output without a usable number are told apart: the first error quotes
  // ffprobe's own message, the second the odd value.
  if (out.empty()) {
    return fail("无法读取时长: " + name_of(file) + " (" + stderr_summary(run->err) + ")");
  }
  // The first usable line wins, and lines such as "N/A" are passed over.
  for (const std::string& line : split(out, '\n')) {
    // An infinite length would never end a loop that fills it with clips.
    if (auto value = parse_double(trim(line)); value && *value > 0 && std::isfinite(*value)) {
      return *value;
    }
  }
  return fail("时长异常: " + name_of(file) + " = " + out);
}

Result<std::int64_t> probe_video_frames(const std::string& ffprobe, const std::string& file,
                                        const CancelFlag& cancel) {
  // Counting packets reads the stream without decoding it, which is much faster than counting
  // decoded frames. The figure equals the frame count where each packet holds one frame, as is
  // usual for video files.
  Result<Captured> run = run_probe(ffprobe,
                                   {"-select_streams", "v:0", "-count_packets", "-show_entries",
                                    "stream=nb_read_packets", "-of", "csv=p=0"},
                                   file, cancel);
  if (!run) return fail(run.error());
  const auto count = parse_u64(trim(run->out));
  if (!count) return fail("无法读取帧数: " + name_of(file));
  return static_cast<std::int64_t>(*count);
}

// Gives the size as the picture is meant to be seen, with a sideways rotation already applied, so
// callers must not turn it again.
Result<std::pair<std::uint32_t, std::uint32_t>> picture_size(const std::string& ffprobe,
                                                             const std::string& picture,
                                                             const CancelFlag& cancel) {
  // The first decoded frame carries the EXIF orientation as rotation side data; the stream
  // size alone would make a portrait photo look landscape.
  Result<Captured> run = run_probe(
      ffprobe,
      {"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
       "frame=width,height:frame_side_data=rotation", "-of", "default=noprint_wrappers=1"},
      picture, cancel);
  if (!run) return fail(run.error());
  std::optional<std::uint32_t> width, height;
  std::optional<double> rotation;
  // The answer is read as key=value lines in any order, and the first readable value of each key
  // is kept. The rotation line may be missing, which leaves the sides as they are.
  for (const std::string& raw : split(run->out, '\n')) {
    const std::string line = trim(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "width" && !width) width = parse_u32(value);
    if (key == "height" && !height) height = parse_u32(value);
    if (key == "rotation" && !rotation) rotation = parse_double(value);
  }
  // A zero side is refused along with a missing one, since no picture can be scaled from it.
  if (!width || !height || *width == 0 || *height == 0) {
    return fail("无法读取图片尺寸: " + name_of(picture));
  }
  // A photo stored as 4000x3000 with a rotation of -90 becomes 3000x4000; a half turn changes
  // nothing.
  if (rotation && turns_sideways(*rotation)) std::swap(width, height);
  return std::pair{*width, *height};
}

// Always answers a usable size: the picture's own when wanted and readable, otherwise the given
// one.
std::pair<std::uint32_t, std::uint32_t> probe_image_size(const std::string& ffprobe,
                                                         bool use_image_size, std::uint32_t width,
                                                         std::uint32_t height,
                                                         const std::string& first_picture,
                                                         const JobContext& job) {
  if (use_image_size) {
    auto size = picture_size(ffprobe, first_picture, job.cancel);
    if (size) {
      width = size->first;
      height = size->second;
      emit_detail(job, "info",
               "使用素材原始宽高：" + std::to_string(width) + "x" + std::to_string(height) +
                   "（来自 " + name_of(first_picture) + "）");
    } else if (size.error().kind != ErrorKind::Cancelled) {
      // A stop is not logged as bad material. The given size is still returned then, so the caller
      // has to notice the stop itself.
      emit_detail(job, "warn", "读取素材宽高失败，改用设定值：" + size.error().text);
    }
  }
  // Applied to measured and given sizes alike, so a 1081x1921 photo yields 1080x1920 frames.
  return {even_side(width), even_side(height)};
}

// A probe that failed, timed out or was stopped also answers false, so false does not prove that
// the file is silent.
bool probe_has_audio(const std::string& ffprobe, const std::string& file,
                     const CancelFlag& cancel) {
  Result<Captured> run = run_probe(
      ffprobe, {"-select_streams", "a:0", "-show_entries", "stream=codec_type", "-of", "csv=p=0"},
      file, cancel);
  return run && contains(trim(run->out), "audio");
}

}  // namespace lm
