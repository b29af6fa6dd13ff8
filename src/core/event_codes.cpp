#include "core/event_codes.h"

#include <array>
#include <regex>

namespace lm {
namespace {

using std::regex_constants::ECMAScript;
using std::regex_constants::icase;

const std::array<std::regex, 11>& technical_patterns() {
  static const std::array<std::regex, 11> patterns{
      std::regex(R"(\b[A-Za-z]:[\\/])", ECMAScript),
      std::regex(R"((?:^|[^A-Za-z])(?:ffmpeg|ffprobe)(?:[^A-Za-z]|$))", ECMAScript | icase),
      std::regex(R"((?:^|[^A-Za-z])(?:x264|x265|hevc|nvenc|qsv|amf|vaapi|videotoolbox)\b)", ECMAScript | icase),
      std::regex("输出尺寸|分辨率|帧率|比特率|码率|放大倍数|编码器|编码方案|试编码|编码参数|退出码|并发", ECMAScript),
      std::regex("片段|拼接|转场|鼓点|素材目录|成品目录|音频目录|图片目录|缓存目录|数据目录|程序目录|临时目录|子目录",
                 ECMAScript),
      std::regex("识别到|发现子目录|背景音乐库|剩余可用|轮制作|已移走|已载入贴纸", ECMAScript),
      std::regex(R"(^\s*\[ffmpeg\])", ECMAScript),
      std::regex(R"(^(?:Stream|Input|Output|Duration|frame=|size=|video:|audio:))", ECMAScript | icase),
      std::regex(R"(\.(?:mp4|mp3|m4a|aac|wav|flac|ogg|wma|ape|jpg|jpeg|png|bmp|webp|mkv|mov|ts|srt)\b)",
                 ECMAScript | icase),
      std::regex(R"(\d+(?:\.\d+)?\s*(?:kbps|kb/s|fps)\b)", ECMAScript | icase),
      // An absolute path of this platform after a blank, a colon or an opening bracket or quote.
      std::regex(R"((?:^|[\s:(\[{'"]|：|（|「)/(?:[^\s/]+/)+)", ECMAScript),
  };
  return patterns;
}

}  // namespace

std::string row_state(std::string_view status) {
  if (status.empty()) return "";
  if (status == "制作中" || status == "转码中" || status == "混音中") return "running";
  if (status == "完成") return "done";
  if (status == "失败") return "failed";
  if (status == "跳过") return "skipped";
  return "idle";
}

bool is_technical_text(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return true;
  for (const std::regex& re : technical_patterns()) {
    if (std::regex_search(text.begin(), text.end(), re)) return true;
  }
  return false;
}

std::string done_level(std::uint64_t produced, std::uint64_t failed, std::uint64_t skipped,
                       bool cancelled) {
  if (cancelled) return "warn";
  if (produced == 0 && (failed > 0 || skipped == 0)) return "error";
  if (produced == 0 || failed > 0) return "warn";
  return "ok";
}

}  // namespace lm
