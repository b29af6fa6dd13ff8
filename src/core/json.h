#pragma once
// JSON at the edges. Answers and events keep their member order (OJson); stored files use
// byte-ordered keys (Json). Serialisation never throws: invalid UTF-8 is replaced.
#include <string>

#include <nlohmann/json.hpp>

namespace lm {

using Json = nlohmann::json;           // keys sorted in byte order
using OJson = nlohmann::ordered_json;  // keys in insertion order

// Compact form for answers and events.
std::string dump_compact(const OJson& value);
std::string dump_compact(const Json& value);

// The stored-file form: two-space indent, keys in byte order at every level, UTF-8 without
// byte-order mark, no trailing newline.
std::string dump_file(const Json& value);
std::string dump_file(const OJson& value);

}  // namespace lm
