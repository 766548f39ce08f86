/*
 * Carries one call's name, argument text and a shared answer Channel. resolve, reject_text and
 * reject all go through Channel::send, whose atomic flag lets only the first answer reach the
 * AnswerFn. Copies share the Channel through shared_ptr, so any copy on any thread can answer for
 * the call.
 */
#include "lib/call.h"

#include <atomic>

#include "drive/index_json.h"

namespace bramblebox::lib {

struct CommandCall::Channel {
  explicit Channel(AnswerFn fn) : answer(std::move(fn)) {}

  // Passes the first answer on and drops every later one, whichever thread
  // answers first.
  void send(bool ok, std::string json) {
    // exchange returns the previous flag value, so only the first sender sees false and goes on,
    // even when two threads send at once.
    if (answered.exchange(true, std::memory_order_acq_rel)) return;
    // With an empty AnswerFn the answer is still used up, but goes nowhere.
    if (answer) answer(ok, std::move(json));
  }

  std::atomic<bool> answered{false};
  AnswerFn answer;
};

CommandCall::CommandCall(std::string name, std::string args_json, AnswerFn answer)
    : name_(std::move(name)), args_(std::move(args_json)), channel_(std::make_shared<Channel>(std::move(answer))) {}

void CommandCall::resolve(std::string json) const { channel_->send(true, std::move(json)); }

// The text is encoded as a JSON string, so a rejection stays valid JSON.
void CommandCall::reject_text(std::string_view text) const {
  std::string json;
  drive::append_json_string(json, text);
  channel_->send(false, std::move(json));
}

void CommandCall::reject(std::string json) const { channel_->send(false, std::move(json)); }

}  // namespace bramblebox::lib
