/*
 * Takes a job from the command line to its end without a window. The arguments are checked first,
 * then the request is read and parsed, and only then are the tools located and the job handed to
 * run_headless. Each refusal before that point prints its reason to standard error and answers 2.
 */
#include "app/run_mode.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "core/strict_json.h"
#include "jobs/start.h"
#include "media/tools.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {
namespace {

constexpr const char* kUsage = "用法：lumerra --run single|multi|transcode --req 请求文件（- 表示标准输入）";

std::optional<std::string> value_after(const std::vector<std::string>& args, const char* flag) {
  // Stopping one short of the end means a flag in last place has no value. The next argument is
  // taken as it stands, so "--run --req" yields "--req", which start_for refuses.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return std::nullopt;
}

Result<std::string> read_request_text(const std::string& source) {
  if (source == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(platform::native_path(source), std::ios::binary);
  if (!in) return fail("无法读取请求文件：" + source);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

StartCommand start_for(const std::string& kind) {
  if (kind == "single") return &start_single;
  if (kind == "multi") return &start_multi;
  if (kind == "transcode") return &start_transcode;
  return nullptr;
}

}  // namespace

int run_mode(const std::vector<std::string>& args) {
  const auto kind = value_after(args, "--run");
  const auto source = value_after(args, "--req");
  // A missing kind and an unknown one both end as null, so a single test covers them.
  const StartCommand start = kind ? start_for(*kind) : nullptr;
  if (!start || !source) {
    std::cerr << kUsage << "\n";
    return 2;
  }
  const auto text = read_request_text(*source);
  if (!text) {
    std::cerr << text.error().text << "\n";
    return 2;
  }
  const auto request = parse_strict_json(*text);
  if (!request) {
    std::cerr << "请求文件不是有效的 JSON：" << request.error().text << "\n";
    return 2;
  }
  const Backend backend(locate_tools());
  return run_headless(start, *request, backend, std::cout, std::cerr, platform::stdout_is_terminal());
}

}  // namespace lm
