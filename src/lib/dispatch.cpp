#include "lib/dispatch.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "drive/commands.h"
#include "drive/index_json.h"
#include "feedback/feedback.h"
#include "lib/args.h"
#include "lib/runtime.h"

namespace bramblebox::lib {

namespace {

/// A key as a template argument, so each table row names its keys in place.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

/// One named argument: its key, its type and how it is read.
template <ArgKind Kind, Key K>
struct Arg {
  using type = std::conditional_t<Kind == ArgKind::Text, std::string,
                                  std::conditional_t<Kind == ArgKind::U32, std::uint32_t, std::optional<std::string>>>;
  static constexpr ArgSpec spec{K.view(), Kind};
  static Result<type> read(ArgReader& args) {
    if constexpr (Kind == ArgKind::Text) return args.text(spec.key);
    else if constexpr (Kind == ArgKind::U32) return args.u32(spec.key);
    else return args.optional_text(spec.key);
  }
};

template <Key K> using Text = Arg<ArgKind::Text, K>;
template <Key K> using OptionalText = Arg<ArgKind::OptionalText, K>;
template <Key K> using U32 = Arg<ArgKind::U32, K>;

/// The reply kind of a body that succeeds with T.
template <class T>
constexpr Reply reply_of() {
  if constexpr (std::is_same_v<T, drive::Drive>) return Reply::Drive;
  else if constexpr (std::is_same_v<T, bool>) return Reply::Bool;
  else if constexpr (std::is_same_v<T, std::string>) return Reply::Text;
  else {
    static_assert(std::is_void_v<T>, "a command body succeeds with a Drive, a bool, a text or nothing");
    return Reply::Null;
  }
}

/// Answers with the body's result: the success value as JSON of its reply kind,
/// or a rejection carrying the error text unchanged.
template <class T>
void answer(const CommandCall& call, const Result<T>& result) {
  if (!result) return call.reject_text(result.error());
  constexpr Reply kind = reply_of<T>();
  if constexpr (kind == Reply::Drive) {
    call.resolve(drive::write_drive_compact(*result));
  } else if constexpr (kind == Reply::Bool) {
    call.resolve(*result ? "true" : "false");
  } else if constexpr (kind == Reply::Text) {
    std::string json;
    drive::append_json_string(json, *result);
    call.resolve(std::move(json));
  } else {
    call.resolve("null");
  }
}

/// Extracts the arguments A... in order (the first failure rejects the call and
/// the body does not run), runs the body and answers with its converted result.
template <auto Body, class... A>
void run_command(const CommandCall& call) {
  ArgReader reader(call.name(), call.args_json());
  std::tuple<std::optional<typename A::type>...> values;
  std::string failure;
  bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = A::read(reader);
      if (!value) {
        failure = std::move(value.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*value));
      return true;
    }() && ...);
  }(std::index_sequence_for<A...>{});
  if (!complete) return call.reject_text(failure);
  answer(call, std::apply([](auto&... value) { return Body(*value...); }, values));
}

template <class... A>
constexpr std::array<ArgSpec, sizeof...(A)> kArgs{A::spec...};

/// One table row: the body and its argument types determine the rest.
template <auto Body, class... A>
constexpr CommandSpec command(std::string_view name, Where where) {
  using Answer = std::invoke_result_t<decltype(Body), const typename A::type&...>;
  return {name, where, &run_command<Body, A...>, kArgs<A...>, reply_of<typename Answer::value_type>()};
}

// The commands, in the order they are documented.
constexpr CommandSpec kCommands[] = {
    command<drive::get_drive, Text<"path">>("get_drive", Where::Immediate),
    command<drive::set_warning, Text<"path">, Text<"warning">>("set_warning", Where::Immediate),
    command<drive::remove_drive, Text<"path">>("remove_drive", Where::Task),
    command<drive::check_create_new_version, Text<"path">>("check_create_new_version", Where::Task),
    command<drive::create_new_version, Text<"path">, Text<"author">, OptionalText<"label">>("create_new_version",
                                                                                            Where::Task),
    command<drive::switch_version, Text<"path">, Text<"version">, Text<"author">>("switch_version", Where::Task),
    command<drive::set_version_label, Text<"path">, Text<"version">, Text<"label">>("set_version_label", Where::Task),
    command<drive::keep_version, Text<"path">, Text<"version">>("keep_version", Where::Task),
    command<drive::set_keep_hours, Text<"path">, U32<"hours">>("set_keep_hours", Where::Task),
    command<drive::remove_version, Text<"path">, Text<"version">>("remove_version", Where::Task),
    command<drive::create_preview, Text<"path">, Text<"version">>("create_preview", Where::Task),
    command<drive::remove_previews>("remove_previews", Where::Task),
    command<drive::zip_version, Text<"drivePath">, Text<"versionId">, Text<"targetPath">>("zip_version", Where::Task),
    command<feedback::send_feedback, Text<"message">>("send_feedback", Where::Task),
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

bool dispatch_command(CommandCall call) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name != call.name()) continue;
    if (spec.where == Where::Immediate) {
      spec.run(call);
    } else {
      Runtime::instance().spawn([run = spec.run, call = std::move(call)] { run(call); });
    }
    return true;
  }
  return false;
}

}  // namespace bramblebox::lib
