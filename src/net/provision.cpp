/*
 * Reads the deployment's JSON and yields a download address with an optional digest.
 * component_address asks provision_path where to look, checks who may write there, then parses; a
 * failure before the address is known yields nothing, while a bad digest only leaves sha256 empty.
 */
#include "net/provision.h"

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

// Trims and lowers before checking, so a digest in capitals or with blanks around it still counts;
// a wrong length or a non-hex character gives "".
std::string digest_text(const Json& value) {
  if (!value.is_string()) return {};
  const std::string hex = ascii_lower(trim(value.get<std::string>()));
  if (hex.size() != 64) return {};
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return hex;
}

}  // namespace

std::string provision_path() {
  if (auto set = platform::env("LUMERRA_PROVISION"); set && !trim(*set).empty()) return trim(*set);
  return join_path(exe_dir(), "provision.json");
}

std::optional<ComponentSource> component_address() {
  const std::string path = provision_path();
  // The file names what gets installed and run: one another user could write is not read.
  if (!platform::safe_from_other_users(path)) return std::nullopt;
  std::ifstream in(platform::native_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, a syntax error comes back as a discarded value, which the object check
  // below turns away.
  const Json doc = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto archive = doc.find("ffmpegArchive");
  if (archive == doc.end() || !archive->is_object()) return std::nullopt;
  const auto url = archive->find("url");
  if (url == archive->end() || !url->is_string()) return std::nullopt;
  ComponentSource out{trim(url->get<std::string>()), {}};
  if (out.url.empty()) return std::nullopt;
  if (const auto digest = archive->find("sha256"); digest != archive->end())
    out.sha256 = digest_text(*digest);
  return out;
}

}  // namespace lm
