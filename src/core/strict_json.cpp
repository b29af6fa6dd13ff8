#include "core/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace lm {
namespace {

// Deeper nesting than any request or settings object needs; the limit keeps the recursive
// serialiser that later writes the value from running out of stack.
constexpr std::size_t kMaxDepth = 512;
constexpr const char* kNulError = "JSON 格式错误：含有 NUL 字符";

// Builds the value with nlohmann's own DOM builder and watches keys and depth on the way.
class StrictSax {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  explicit StrictSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return no_nul(v) && dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    if (!no_nul(k)) return false;
    if (!keys_.back().insert(k).second) {
      error_ = "JSON 中的键重复：" + k;
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = std::string("JSON 格式错误：") + ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // A path or name cut short at an escaped NUL would name something else than was sent.
  bool no_nul(const std::string& text) {
    if (text.find('\0') == std::string::npos) return true;
    error_ = kNulError;
    return false;
  }

  bool enter() {
    if (++depth_ > kMaxDepth) {
      error_ = "JSON 嵌套过深";
      return false;
    }
    return true;
  }

  Dom dom_;
  std::vector<std::set<std::string>> keys_;  // one set per open object
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
  // The parser reads a raw NUL as the end of the input, so the bytes after it would go unread.
  if (text.find('\0') != std::string_view::npos) return fail(ErrorKind::BadInput, std::string(kNulError));
  Json root;
  StrictSax sax(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax);
  } catch (const std::exception& ex) {
    return fail(ErrorKind::BadInput, std::string("JSON 格式错误：") + ex.what());
  }
  if (!ok) return fail(ErrorKind::BadInput, sax.error().empty() ? std::string("JSON 格式错误") : sax.error());
  return root;
}

}  // namespace lm
