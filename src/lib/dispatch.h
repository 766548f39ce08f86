#pragma once
#include <span>
#include <string_view>

#include "lib/call.h"

namespace bramblebox::lib {

/// Where a command's body runs.
enum class Where { Immediate, Task };

/// The type of a named argument: a JSON string; a JSON string, null or absent;
/// a whole number from 0 to 4294967295.
enum class ArgKind { Text, OptionalText, U32 };

/// One named argument of a command, in extraction order.
struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

/// What a command answers on success: the Drive record as compact JSON, true or
/// false, a JSON string, or null.
enum class Reply { Drive, Bool, Text, Null };

/// One row of the command table: the name matched exactly, where it runs, and
/// the function that extracts its arguments, runs its body and answers; `args`
/// and `reply` describe what `run` does (derived from the same declaration).
struct CommandSpec {
  std::string_view name;
  Where where;
  void (*run)(const CommandCall& call);
  std::span<const ArgSpec> args;
  Reply reply;
};

/// The static command table, in the order commands are documented.
std::span<const CommandSpec> command_table();

/// Handles an application command call. Returns false, leaving the call
/// unanswered, when the name matches no command. Immediate commands are answered
/// before it returns; the others are moved into a task on the Runtime and it
/// returns at once. Called on the thread that delivers page calls.
bool dispatch_command(CommandCall call);

}  // namespace bramblebox::lib
