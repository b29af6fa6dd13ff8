#include "media/file_arg.h"

#include "core/paths.h"

namespace lm {

std::string file_arg(const std::string& path) { return "file:" + absolute_path(path); }

}  // namespace lm
