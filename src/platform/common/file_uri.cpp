/*
 * Builds the URI byte by byte, so a space becomes %20 and a two-byte UTF-8 letter two escapes.
 */
#include "platform/desktop.h"

namespace lm::platform {

std::string file_uri(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so bytes above 127 can't give hex a negative index.
  for (unsigned char c : absolute_path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace lm::platform
