/*
 * Makes small pictures and sounds with ffmpeg and measures rendered files, so that tests can check
 * colours, stream data, loudness, fades and atom order. The work is done by shell commands whose
 * text or raw bytes are parsed here; paths go through shq() because they become part of a command
 * line. A fixture that can't be made throws, while most measurements answer a default, an empty
 * result or a failed assertion for the test to judge.
 */
#include "support/render_support.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/testing.h"

namespace lm::testing {

RenderSettings render_settings(const std::string& root, std::uint32_t fps, double zoom) {
  RenderSettings s;
  s.ffmpeg = "ffmpeg";
  s.ffprobe = "ffprobe";
  s.encoder.opts = {"-preset", "ultrafast"};
  s.bitrate = "500k";
  s.fps = fps;
  s.zoom = zoom;
  s.cache_dir = root + "/cache";
  s.temp_dir = root + "/temp";
  // Only the temp folder is created here; the cache folder is just named.
  std::filesystem::create_directories(s.temp_dir);
  return s;
}

std::string make_solid_picture(const std::string& path, int width, int height,
                               const std::string& color) {
  // With -update 1 the image writer takes the path as one plain file name instead of expecting a
  // numbered pattern.
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " +
                          shq("color=c=" + color + ":s=" + std::to_string(width) + "x" +
                              std::to_string(height)) +
                          " -frames:v 1 -update 1 " + shq(path) + " </dev/null";
  if (sh(cmd) != 0) throw std::runtime_error("fixture ffmpeg failed: " + cmd);
  return path;
}

std::vector<Rgb> frame_colours(const std::string& path) {
  // An area scale to one pixel is the mean of the frame.
  const std::string bytes =
      sh_output("ffmpeg -v error -nostdin -i " + shq(path) +
                " -map 0:v:0 -vf scale=1:1:flags=area -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  std::vector<Rgb> out;
  // Each frame is three bytes, so byte 3 starts the second frame. An incomplete group at the end
  // is dropped, and unreadable input gives an empty list.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    // Going through unsigned char keeps bright values positive: byte 200 would be -56 as a signed
    // char.
    out.push_back({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                   static_cast<unsigned char>(bytes[i + 2])});
  }
  return out;
}

Rgb area_colour(const std::string& path, int x, int y, int w, int h) {
  const std::string area = "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(x) +
                           ":" + std::to_string(y) + ",scale=1:1:flags=area";
  const std::string bytes = sh_output("ffmpeg -v error -nostdin -i " + shq(path) + " -map 0:v:0 -frames:v 1 -vf " +
                                      shq(area) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  // Too little output means no frame was decoded; -1 can't be mistaken for a real colour.
  if (bytes.size() < 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
          static_cast<unsigned char>(bytes[2])};
}

VideoInfo video_info(const std::string& path) {
  VideoInfo info;
  // Parsing with exceptions off turns bad output into a value that is not an object, so the
  // defaults are returned.
  const auto root = nlohmann::json::parse(
      sh_output("ffprobe -v error -show_entries "
                "stream=codec_type,codec_name,pix_fmt,width,height,duration -of json " +
                shq(path) + " 2>/dev/null"),
      nullptr, false);
  if (!root.is_object() || !root.contains("streams")) return info;
  for (const auto& st : root["streams"]) {
    // ffprobe writes the duration as a JSON string, hence the text parse; a missing one counts as
    // 0.
    const double duration = parse_double(st.value("duration", std::string("0"))).value_or(0);
    if (st.value("codec_type", "") == "video") {
      info.codec = st.value("codec_name", "");
      info.pix_fmt = st.value("pix_fmt", "");
      info.width = st.value("width", 0);
      info.height = st.value("height", 0);
      info.duration = duration;
    } else if (st.value("codec_type", "") == "audio") {
      info.has_audio = true;
      info.audio_duration = duration;
    }
  }
  return info;
}

std::string colour_tags(const std::string& video) {
  const std::string text = sh_output("ffprobe -v error -select_streams v:0 -show_entries "
                                     "stream=color_primaries,color_transfer,color_space,color_range "
                                     "-of default=nw=1:nk=1 " + shq(video));
  std::string tags;
  // ffprobe ends each value with a newline, so the result ends in a slash too: "tv\nbt709\n"
  // becomes "tv/bt709/".
  for (char c : text) tags += c == '\n' ? '/' : c;
  return tags;
}

bool moov_before_mdat(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::uint64_t offset = 0;
  while (f) {
    // An atom starts with a 4-byte big-endian size and a 4-byte type; the other 8 bytes leave room
    // for a long size.
    unsigned char head[16];
    f.seekg(static_cast<std::streamoff>(offset));
    if (!f.read(reinterpret_cast<char*>(head), 8)) return false;
    // Bytes 00 00 00 20 give 32, a size that includes the header itself.
    std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const std::string type(reinterpret_cast<char*>(head) + 4, 4);
    if (type == "moov") return true;
    if (type == "mdat") return false;
    // Size 1 is the format's mark for a 64-bit size stored right after the type.
    if (size == 1) {
      if (!f.read(reinterpret_cast<char*>(head) + 8, 8)) return false;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
    }
    // A smaller size can't cover its own header, and 0 would leave the offset in place and loop
    // for ever. In the format 0 means the atom runs to the end of the file, so no moov could
    // follow it.
    if (size < 8) return false;
    offset += size;
  }
  return false;
}

std::string make_audio(const std::string& path, const std::string& source) {
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " + shq(source) +
                          " " + shq(path) + " </dev/null";
  if (sh(cmd) != 0) throw std::runtime_error("fixture ffmpeg failed: " + cmd);
  return path;
}

std::string make_music(const std::string& path, double seconds, double gain_db) {
  // Three steady tones form the chord. The 55 Hz beat restarts every 0.5 s and decays to about 2%
  // (exp(-4)) by then. The backslash keeps the comma inside mod() from being read as the end of a
  // filter.
  const std::string mix =
      "0.25*sin(2*PI*220*t)+0.2*sin(2*PI*277.2*t)+0.2*sin(2*PI*329.6*t)"
      "+0.5*sin(2*PI*55*t)*exp(-mod(t\\,0.5)*8)";
  // The same expression on both sides of "|" gives two identical channels.
  return make_audio(path, "aevalsrc=" + mix + "|" + mix + ":s=44100:d=" + fixed(seconds, 3) +
                              ",volume=" + fixed(gain_db, 2) + "dB");
}

Loudness measured_loudness(const std::string& path) {
  // ffmpeg prints the summary on standard error, so that is joined to the captured output.
  // framelog=verbose keeps the per-frame lines out of it at the default log level.
  const std::string report =
      sh_output("ffmpeg -hide_banner -nostats -nostdin -i " + shq(path) +
                " -map 0:a:0 -af ebur128=peak=true:framelog=verbose -f null - 2>&1");
  const auto read = parse_loudness_summary(report);
  if (!read) throw std::runtime_error("no loudness summary for " + path);
  return *read;
}

::testing::AssertionResult at_platform_level(const std::string& path) {
  const Loudness level = measured_loudness(path);
  // Both limits are inclusive. With a target of -14, a reading of -13.2 is 0.8 away and passes,
  // while -15.1 fails; a true peak of -0.9 fails at any loudness.
  if (std::abs(level.integrated - kTargetLoudness) <= 1.0 && level.true_peak <= -1.0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << path << ": " << level.integrated << " LUFS, true peak "
                                       << level.true_peak << " dBTP";
}

std::vector<double> rms_per_100ms(const std::string& path) {
  constexpr std::string_view kKey = "lavfi.astats.Overall.RMS_level=";
  // Resampling to 44100 Hz makes 4410 samples exactly 100 ms, and reset=1 starts the statistics
  // afresh for each such block, so the levels are not running totals.
  const std::string text = sh_output(
      "ffmpeg -v error -nostdin -i " + shq(path) +
      " -map 0:a:0 -af aresample=44100,asetnsamples=n=4410:p=0,astats=metadata=1:reset=1:"
      "measure_perchannel=none:measure_overall=RMS_level,ametadata=mode=print:"
      "key=lavfi.astats.Overall.RMS_level:file=- -f null - 2>/dev/null");
  std::vector<double> levels;
  for (const std::string& line : split(text, '\n')) {
    const std::string_view view = line;
    // ametadata also prints a line with frame number and time before the values; lines without the
    // key are skipped.
    if (!view.starts_with(kKey)) continue;
    levels.push_back(parse_double(trim(view.substr(kKey.size()))).value_or(0));
  }
  return levels;
}

std::string audio_md5(const std::string& path) {
  // Copying the packets means nothing is decoded: two files match only if their stored audio is
  // identical, not if they merely sound alike. The text keeps ffmpeg's "MD5=" prefix.
  return trim(sh_output("ffmpeg -v error -nostdin -i " + shq(path) +
                        " -map 0:a:0 -c copy -f md5 - 2>/dev/null"));
}

::testing::AssertionResult fades_through_black(const std::string& video, std::size_t frames) {
  const std::vector<Rgb> colours = frame_colours(video);
  const std::size_t n = colours.size();
  // The rise and the fall each span frames + 1 frames, and this minimum keeps them from
  // overlapping: 8 frames for a fade of 3. It also makes sure that front() and back() exist.
  if (n < 2 * frames + 2) return ::testing::AssertionFailure() << video << ": " << n << " frames";
  std::vector<double> light;
  for (const Rgb& c : colours) light.push_back((c.r + c.g + c.b) / 3.0);
  std::string trace;
  for (double l : light) trace += " " + fixed(l, 0);
  // A mean of up to 3 out of 255 still counts as black, as lossy encoding may not give an exact 0.
  const bool black_ends = light.front() <= 3 && light.back() <= 3;
  bool rises = true, falls = true;
  // With 10 frames and a fade of 3, frames 1 to 3 must each be brighter than the one before, and
  // frames 8, 7 and 6 brighter than the one after. Equal neighbours fail.
  for (std::size_t i = 1; i <= frames; ++i) {
    rises = rises && light[i] > light[i - 1];
    falls = falls && light[n - i - 1] > light[n - i];
  }
  if (black_ends && rises && falls) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << video << " brightness per frame:" << trace;
}

bool job_logged(const JobContext& job, const std::string& text) {
  for (const auto& line : job.logs->snapshot()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lm::testing
