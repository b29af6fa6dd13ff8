#include "shell/event_hub.h"

#include <algorithm>

namespace lm {
namespace {

// Far more than a job emits between two reads of a live page.
constexpr std::size_t kMaxQueuedFrames = 20000;

}  // namespace

std::optional<std::vector<std::string>> EventSubscriber::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return closed_ || !frames_.empty(); });
  if (closed_) return std::nullopt;
  std::vector<std::string> out(std::make_move_iterator(frames_.begin()),
                               std::make_move_iterator(frames_.end()));
  frames_.clear();
  return out;
}

bool EventSubscriber::push(const std::string& frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (frames_.size() >= kMaxQueuedFrames) {
      closed_ = true;
      frames_.clear();
    } else {
      frames_.push_back(frame);
    }
  }
  ready_.notify_all();
  return true;
}

void EventSubscriber::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::string EventHub::frame(const std::string& name, const OJson& payload) {
  return "event: " + name + "\ndata: " + dump_compact(payload) + "\n\n";
}

void EventHub::emit(const std::string& name, const OJson& payload) noexcept {
  try {
    const std::string text = frame(name, payload);
    // One lock around the whole fan-out keeps every stream in the same emission order.
    std::lock_guard lock(mutex_);
    for (const auto& subscriber : subscribers_) subscriber->push(text);
  } catch (...) {
    // Out of memory while formatting: the event is dropped, as the sink's contract allows.
  }
}

std::shared_ptr<EventSubscriber> EventHub::subscribe() {
  auto subscriber = std::make_shared<EventSubscriber>();
  std::lock_guard lock(mutex_);
  if (closed_)
    subscriber->close();
  else
    subscribers_.push_back(subscriber);
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber) {
  subscriber->close();
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& subscriber : subscribers_) subscriber->close();
  subscribers_.clear();
}

}  // namespace lm
