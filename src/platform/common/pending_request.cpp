/*
 * Tracks one connection through two phases: collecting a request until the rules judge it, then,
 * once start_draining has run, only counting what is dropped. take_bytes and judge_pending apply
 * the same limits.
 */
#include "platform/common/pending_request.h"

#include <algorithm>

namespace lm::platform {

bool take_bytes(PendingRequest& p, const char* data, std::size_t size, const ReceptionRules& rules) {
  if (p.draining) {
    p.dropped += size;
    return p.dropped <= kDrainBytes;
  }
  p.bytes.append(data, size);
  return p.bytes.size() <= rules.max_bytes;
}

NextStep judge_pending(const PendingRequest& p, const ReceptionRules& rules) {
  using Kind = NextStep::Kind;
  if (p.draining) return {p.dropped <= kDrainBytes ? Kind::KeepReading : Kind::Close, {}};
  Judgement verdict = rules.judge(p.bytes);
  if (verdict.kind == Judgement::Kind::More) {
    // Still incomplete at exactly max_bytes keeps reading; one byte more is refused.
    if (p.bytes.size() <= rules.max_bytes) return {Kind::KeepReading, {}};
    return {Kind::Refuse, std::move(verdict.answer)};
  }
  if (verdict.kind == Judgement::Kind::Refused) return {Kind::Refuse, std::move(verdict.answer)};
  return {Kind::HandOff, {}};
}

void start_draining(PendingRequest& p) {
  p.draining = true;
  p.bytes.clear();
  // Taking the minimum means a refusal can shorten the deadline but never extend it.
  p.due = std::min(p.due, ReceptionClock::now() + std::chrono::seconds(2));
}

int wait_ms_until(ReceptionClock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - ReceptionClock::now()).count();
  // An overdue deadline gives 0, not a negative wait.
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace lm::platform
