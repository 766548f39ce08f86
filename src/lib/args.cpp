/*
 * Reads typed named arguments from one command's JSON argument text with simdjson's on-demand API.
 * The constructor parses the text once into State, and each accessor looks its key up through
 * find, then converts the value or builds a cause with mismatch and describe. invalid wraps every
 * cause with the key and command name into the rejection text. On-demand values point into the
 * parser and the padded text, so State keeps these together for the reader's whole life, and the
 * single object is walked forward by successive lookups.
 */
#include "lib/args.h"

#include <simdjson.h>

#include "drive/index_json.h"

namespace bramblebox::lib {

namespace od = simdjson::ondemand;

// Owned through unique_ptr and never copied, since the document and object refer to the parser and
// text beside them.
struct ArgReader::State {
  simdjson::padded_string text;
  od::parser parser;
  od::document document;
  od::object object;
  // False when the text does not parse or its top level is not an object; find then treats every
  // key as absent.
  bool is_object = false;
};

namespace {

constexpr std::string_view kWholeNumber = "a whole number from 0 to 4294967295";

// A raw on-demand token can carry the whitespace that follows it, which would otherwise show up in
// cause texts and break the digit check.
std::string_view trim_end(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
    token.remove_suffix(1);
  return token;
}

/// What a mismatching value is, for the cause text: its JSON type and, for
/// scalars, the value as written.
std::string describe(od::value& value) {
  od::json_type type;
  // A value whose type cannot be read is reported as malformed JSON instead of by type.
  if (value.type().get(type) != simdjson::SUCCESS) return "malformed JSON";
  switch (type) {
    case od::json_type::object: return "an object";
    case od::json_type::array: return "an array";
    case od::json_type::null: return "null";
    case od::json_type::boolean: return "boolean " + std::string(trim_end(value.raw_json_token()));
    case od::json_type::number: return "number " + std::string(trim_end(value.raw_json_token()));
    // Strings are written back as JSON via append_json_string, so quotes and control characters in
    // the found value stay escaped in the cause text.
    case od::json_type::string: {
      std::string_view unescaped;
      if (value.get_string().get(unescaped) != simdjson::SUCCESS) return "a malformed string";
      std::string out = "string ";
      drive::append_json_string(out, unescaped);
      return out;
    }
  }
  // Reached only for a type with no case above.
  return "an unknown value";
}

std::string mismatch(std::string_view expected, od::value& value) {
  return "expected " + std::string(expected) + ", found " + describe(value);
}

/// The digits of a number token when it is a plain non-negative integer.
std::optional<std::uint32_t> whole_u32(std::string_view token) {
  // Ten digits is the length of 4294967295, and a ten-digit number fits in 64 bits, so the loop
  // below cannot overflow; an empty token or one starting with '-' fails here or in the loop.
  if (token.empty() || token.size() > 10) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // For example, "4294967296" passes the length check but exceeds the limit here and is rejected.
  if (number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

ArgReader::ArgReader(std::string_view command, std::string_view args_json)
    : state_(std::make_unique<State>()), command_(command) {
  // simdjson needs padding after the input, so the argument text is copied into a padded buffer
  // owned by State.
  state_->text = simdjson::padded_string(args_json);
  // get_object is tried only when iterate succeeded, thanks to short-circuit evaluation.
  state_->is_object = state_->parser.iterate(state_->text).get(state_->document) == simdjson::SUCCESS &&
                      state_->document.get_object().get(state_->object) == simdjson::SUCCESS;
}

ArgReader::~ArgReader() = default;

// Returns the unexpected value so callers can return it directly, e.g. "invalid args `path` for
// command `get_drive`: command get_drive missing required key path".
std::unexpected<std::string> ArgReader::invalid(std::string_view key, const std::string& cause) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + cause);
}

std::string ArgReader::missing(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

namespace {

/// Looks `key` up; nullopt when absent. A lookup that trips over malformed JSON
/// reports it as the cause.
struct Lookup {
  std::optional<od::value> value;
  std::optional<std::string> broken;
};

// Only NO_SUCH_FIELD counts as absent; any other lookup error becomes a malformed-JSON cause
// carrying simdjson's message.
Lookup find(od::object& object, bool is_object, std::string_view key) {
  if (!is_object) return {};
  od::value value;
  auto error = object.find_field_unordered(key).get(value);
  if (error == simdjson::NO_SUCH_FIELD) return {};
  if (error != simdjson::SUCCESS) return {std::nullopt, std::string("malformed JSON: ") + simdjson::error_message(error)};
  return {value, std::nullopt};
}

}  // namespace

Result<std::string> ArgReader::text(std::string_view key) {
  auto found = find(state_->object, state_->is_object, key);
  if (found.broken) return invalid(key, *found.broken);
  if (!found.value) return invalid(key, missing(key));
  std::string_view text;
  // A non-string such as {"path":5} gives "expected a string, found number 5".
  if (found.value->get_string().get(text) != simdjson::SUCCESS) return invalid(key, mismatch("a string", *found.value));
  return std::string(text);
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) {
  auto found = find(state_->object, state_->is_object, key);
  if (found.broken) return invalid(key, *found.broken);
  if (!found.value) return std::optional<std::string>();
  bool is_null = false;
  // If is_null itself fails, is_null stays false and get_string decides, so such a value ends as a
  // mismatch.
  if (found.value->is_null().get(is_null) == simdjson::SUCCESS && is_null) return std::optional<std::string>();
  std::string_view text;
  if (found.value->get_string().get(text) != simdjson::SUCCESS)
    return invalid(key, mismatch("a string or null", *found.value));
  return std::optional<std::string>(std::string(text));
}

Result<std::uint32_t> ArgReader::u32(std::string_view key) {
  auto found = find(state_->object, state_->is_object, key);
  if (found.broken) return invalid(key, *found.broken);
  if (!found.value) return invalid(key, missing(key));
  // Non-number types skip the digit check and go straight to the mismatch, e.g. "hours":true gives
  // "expected a whole number from 0 to 4294967295, found boolean true".
  od::json_type type;
  if (found.value->type().get(type) == simdjson::SUCCESS && type == od::json_type::number) {
    // Judged on the token as written, so 24.0, 1e2 and -0 fail like 24.5 and
    // integers of any length are told apart from those in range.
    if (auto number = whole_u32(trim_end(found.value->raw_json_token()))) return *number;
  }
  return invalid(key, mismatch(kWholeNumber, *found.value));
}

}  // namespace bramblebox::lib
