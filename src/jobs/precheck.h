#pragma once
// The material check: probes every picture and audio file of a folder (or of its
// sub-folders) and reports per file whether it is usable.
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace lm {

Result<OJson> precheck_materials(const std::string& dir);

}  // namespace lm
