#include "core/version.h"

#include "core/text.h"

namespace lm {

std::string display_version(const std::string& version) {
  const auto parts = split(version, '.');
  if (parts.size() == 3 && parts[2] == "0") return parts[0] + "." + parts[1];
  return version;
}

std::string display_version() { return display_version(LUMERRA_VERSION); }

std::string window_title(const std::string& vendor_tag) {
  std::string title = "Lumerra " + display_version();
  if (!trim(vendor_tag).empty()) title += " · " + trim(vendor_tag);
  return title + " · 使用有问题请联系客服或观看视频教程";
}

std::string window_title() { return window_title(LUMERRA_VENDOR_TAG); }

}  // namespace lm
