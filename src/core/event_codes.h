#pragma once
// The codes that travel beside the texts of the job events, so the page styles and filters by
// code while the texts stay for display. Derived here, once, from what the jobs already send.
#include <cstdint>
#include <string>
#include <string_view>

namespace lm {

// A row status as a code: "制作中", "转码中", "混音中" give "running"; "完成" "done"; "失败"
// "failed"; "跳过" "skipped"; an empty status (a bare progress event) ""; anything else "idle".
std::string row_state(std::string_view status);

// True for a log text the user's log leaves out: blank, or carrying a path, a tool or codec
// name, encoding or folder vocabulary, job bookkeeping, raw tool output, a media file name or a
// rate. Technical detail stays on the hardware and about pages.
bool is_technical_text(std::string_view text);

// The style of a final summary: "warn" when stopped, when some item failed or when everything
// was skipped; "error" when nothing was made and something failed (or the job itself failed,
// which reports 0/0/0); "ok" otherwise.
std::string done_level(std::uint64_t produced, std::uint64_t failed, std::uint64_t skipped,
                       bool cancelled);

}  // namespace lm
