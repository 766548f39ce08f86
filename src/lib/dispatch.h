#pragma once
#include <span>
#include <string_view>

#include "lib/call.h"

namespace bramblebox::lib {

/// Where a command's body runs.
enum class Where { Immediate, Task };

/// One row of the command table: the name matched exactly, where it runs, and
/// the function that extracts its arguments, runs its body and answers.
struct CommandSpec {
  std::string_view name;
  Where where;
  void (*run)(const CommandCall& call);
};

/// The static command table, in the order commands are documented.
std::span<const CommandSpec> command_table();

/// Handles an application command call. Returns false, leaving the call
/// unanswered, when the name matches no command. Immediate commands are answered
/// before it returns; the others are moved into a task on the Runtime and it
/// returns at once. Called on the thread that delivers page calls.
bool dispatch_command(CommandCall call);

}  // namespace bramblebox::lib
