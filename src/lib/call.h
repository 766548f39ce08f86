#pragma once
#include <functional>
#include <memory>
#include <string>

namespace bramblebox::lib {

/// Receives a call's one answer: `ok` true for a success value, false for a
/// rejection; `json` is the value as compact JSON text (a rejection is always a
/// JSON string). May be invoked from any thread.
using AnswerFn = std::function<void(bool ok, std::string json)>;

/// One call from the page (or from bramblebox-invoke): a command or service
/// target name, its arguments as JSON text, and the answer channel.
/// The channel accepts exactly one answer; later ones are dropped. Copies share
/// one channel, so a copy may answer for the original.
class CommandCall {
 public:
  CommandCall(std::string name, std::string args_json, AnswerFn answer);

  const std::string& name() const { return name_; }
  const std::string& args_json() const { return args_; }

  /// Answers with a success value given as compact JSON text.
  void resolve(std::string json) const;
  /// Rejects with `text` written as a JSON string.
  void reject_text(std::string_view text) const;
  /// Rejects with a value given as compact JSON text.
  void reject(std::string json) const;

 private:
  std::string name_;
  std::string args_;
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

}  // namespace bramblebox::lib
