#pragma once
// What the two installers (component, self-update) share: one fixed head per installer,
// "head：detail" failures, and the shaping of whatever ends their command body.
#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace lm {

// head + "：" + detail.
std::string installer_failure(const std::string& head, const std::string& detail);

// Runs body and shapes its end: an error beginning with head passes unchanged, any other
// error becomes exactly head, and an exception becomes head + "：" + its description.
Result<OJson> shaped_installer_answer(const std::string& head,
                                      const std::function<Result<OJson>()>& body);

}  // namespace lm
