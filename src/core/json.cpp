#include "core/json.h"

namespace lm {

std::string dump_compact(const OJson& value) {
  return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_file(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_file(const OJson& value) {
  // Re-reading the text into a sorted object puts every level in byte order. The replacing
  // dump guarantees the text parses.
  return dump_file(Json::parse(dump_compact(value)));
}

}  // namespace lm
