/*
 * Puts "file:" before paths for command lines and takes it off again in text shown to people.
 */
#include "media/file_arg.h"

#include <string_view>

#include "core/paths.h"

namespace lm {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "/x", "\\server", "C:\x" or "C:/x": what absolute_path gives on either system.
bool absolute_at(const std::string& text, std::size_t at) {
  if (at >= text.size()) return false;
  if (text[at] == '/' || text[at] == '\\') return true;
  return at + 2 < text.size() && is_letter(text[at]) && text[at + 1] == ':' &&
         (text[at + 2] == '\\' || text[at + 2] == '/');
}

}  // namespace

std::string file_arg(const std::string& path) { return "file:" + absolute_path(path); }

std::string plain_file_names(std::string text) {
  static constexpr std::string_view kPrefix = "file:";
  std::size_t at = 0;
  while ((at = text.find(kPrefix, at)) != std::string::npos) {
    const char before = at == 0 ? ' ' : text[at - 1];
    // The start of the text counts as following a blank. In "profile:/x" the match follows an "o",
    // so it stays.
    const bool starts_name = before == ' ' || before == '\t' || before == '\n' || before == '\'' ||
                             before == '"' || before == '(' || before == '[' || before == '=';
    if (starts_name && absolute_at(text, at + kPrefix.size())) {
      // After the erase `at` already stands on the path, so the search can go on from there; the
      // other branch must step over the prefix or find the same match forever.
      text.erase(at, kPrefix.size());
    } else {
      at += kPrefix.size();
    }
  }
  return text;
}

}  // namespace lm
