/*
 * Joins error texts and turns whatever ends an installer's body, exceptions included, into a
 * Result.
 */
#include "net/installer.h"

#include <exception>

#include "core/text.h"

namespace lm {

std::string installer_failure(const std::string& head, const std::string& detail) {
  return head + "：" + detail;
}

Result<OJson> shaped_installer_answer(const std::string& head,
                                      const std::function<Result<OJson>()>& body) {
  try {
    auto result = body();
    // Without the head, the text is replaced rather than prefixed, so inner details do not reach
    // the user.
    if (!result && !starts_with(result.error().text, head)) return fail(head);
    return result;
  } catch (const std::exception& e) {
    return fail(installer_failure(head, e.what()));
  } catch (...) {
    return fail(installer_failure(head, "未知错误"));
  }
}

}  // namespace lm
