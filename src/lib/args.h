#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::lib {

/// Reads the named arguments of one command call from the call's argument text.
/// A failed read is the call's rejection text:
///   "invalid args `KEY` for command `NAME`: CAUSE"
/// where CAUSE is "command NAME missing required key KEY" for an absent key and a
/// description of the expected and the found value otherwise. An argument text
/// that is no JSON object has no keys, so every required key is missing there.
/// Keys are matched exactly; keys that are not asked for are ignored. Read the
/// keys in the command's order: the reader walks the object forward.
class ArgReader {
 public:
  ArgReader(std::string_view command, std::string_view args_json);
  ~ArgReader();
  ArgReader(const ArgReader&) = delete;
  ArgReader& operator=(const ArgReader&) = delete;

  /// A required JSON string.
  Result<std::string> text(std::string_view key);
  /// A JSON string, or nothing for null or an absent key.
  Result<std::optional<std::string>> optional_text(std::string_view key);
  /// A JSON whole number from 0 to 4294967295, written without fraction or
  /// exponent.
  Result<std::uint32_t> u32(std::string_view key);

 private:
  std::unexpected<std::string> invalid(std::string_view key, const std::string& cause) const;
  std::string missing(std::string_view key) const;

  struct State;
  std::unique_ptr<State> state_;
  std::string command_;
};

}  // namespace bramblebox::lib
