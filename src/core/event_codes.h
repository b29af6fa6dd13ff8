#pragma once
// The codes that travel beside the texts of the job events, so the page styles and filters by
// code while the texts stay for display. Each code is set where its text is chosen.
#include <cstdint>
#include <string>

namespace lm {

// A row's state as a code, set together with the status text shown for it.
enum class RowState { Running, Done, Failed, Skipped };
struct RowStatus {
  RowState state;
  const char* text;  // shown as it stands
};
inline constexpr RowStatus kRowMaking{RowState::Running, "制作中"};
inline constexpr RowStatus kRowTranscoding{RowState::Running, "转码中"};
inline constexpr RowStatus kRowMixing{RowState::Running, "混音中"};
inline constexpr RowStatus kRowDone{RowState::Done, "完成"};
inline constexpr RowStatus kRowFailed{RowState::Failed, "失败"};
inline constexpr RowStatus kRowSkipped{RowState::Skipped, "跳过"};

// The code of a row event: "running", "done", "failed", "skipped".
std::string row_state_code(RowState state);

// The style of a final summary: "warn" when stopped, when some item failed or when everything
// was skipped; "error" when nothing was made and something failed (or the job itself failed,
// which reports 0/0/0); "ok" otherwise.
std::string done_level(std::uint64_t produced, std::uint64_t failed, std::uint64_t skipped,
                       bool cancelled);

}  // namespace lm
