#include "core/version.h"

#include "core/text.h"

namespace lm {

std::string display_version(const std::string& version) {
  const auto parts = split(version, '.');
  if (parts.size() == 3 && parts[2] == "0") return parts[0] + "." + parts[1];
  return version;
}

std::string display_version() { return display_version(LUMERRA_VERSION); }

std::string window_title() {
  return std::string(LUMERRA_UPDATE_PREFIX) + display_version() + "\u3000" + LUMERRA_VENDOR_TAG +
         " 使用有问题请联系客服或观看视频教程";
}

}  // namespace lm
