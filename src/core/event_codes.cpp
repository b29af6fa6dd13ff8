/*
 * Maps row states and summary counts to the short codes sent with job events.
 */
#include "core/event_codes.h"

namespace lm {

std::string row_state_code(RowState state) {
  switch (state) {
    case RowState::Running: return "running";
    case RowState::Done: return "done";
    case RowState::Failed: return "failed";
    case RowState::Skipped: return "skipped";
  }
  return "";
}

std::string done_level(std::uint64_t produced, std::uint64_t failed, std::uint64_t skipped,
                       bool cancelled) {
  if (cancelled) return "warn";
  // Counts of 0/0/0 end here as an error; 0 made, 0 failed and 4 skipped fall through to a
  // warning.
  if (produced == 0 && (failed > 0 || skipped == 0)) return "error";
  if (produced == 0 || failed > 0) return "warn";
  return "ok";
}

}  // namespace lm
