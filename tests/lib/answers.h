#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "drive/index_json.h"
#include "lib/call.h"

namespace bramblebox::testing {

struct Answer {
  bool ok;
  std::string json;
  bool operator==(const Answer&) const = default;
  friend void PrintTo(const Answer& answer, std::ostream* out) { *out << (answer.ok ? "ok " : "err ") << answer.json; }
};

/// Collects the answers of calls made with call(); answers may come from any
/// thread. Shared by the calls, so a late answer never outlives it.
class AnswerBox : public std::enable_shared_from_this<AnswerBox> {
 public:
  static std::shared_ptr<AnswerBox> make() { return std::shared_ptr<AnswerBox>(new AnswerBox); }

  lib::CommandCall call(std::string name, std::string args) {
    return lib::CommandCall(std::move(name), std::move(args), [self = shared_from_this()](bool ok, std::string json) {
      std::lock_guard lock(self->mutex_);
      ++self->count_;
      self->answer_ = Answer{ok, std::move(json)};
      self->changed_.notify_all();
    });
  }

  /// The answer, waiting for it at most `timeout`.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }
  /// The answer if one has arrived, without waiting.
  std::optional<Answer> now() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  AnswerBox() = default;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

/// `text` as the JSON string a rejection carries.
inline std::string json_string(std::string_view text) {
  std::string out;
  drive::append_json_string(out, text);
  return out;
}

inline Answer rejected(std::string_view text) { return {false, json_string(text)}; }

}  // namespace bramblebox::testing
