// bramblebox-invoke: sends command calls through the router and runtime that the
// page uses, and prints each answer as one line of compact JSON.
//
//   bramblebox-invoke NAME [ARGS]   one call; ARGS is the argument object's JSON
//                                   text (default {}); exit 0 on success, 1 on
//                                   rejection, 2 on bad usage or ARGS that is no JSON
//   bramblebox-invoke --batch       one call per stdin line {"name":...,"args":{...}},
//                                   dispatched as soon as read; one output line per
//                                   answer as it arrives: {"i":N,"ok":V} / {"i":N,"err":V}
//                                   (N counts input lines from 0; blank lines are
//                                   counted but not answered); exit 0 once all are answered
#include <simdjson.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "drive/index_json.h"
#include "lib/call.h"
#include "lib/router.h"

namespace {

using bramblebox::lib::CommandCall;

/// Ends the process without running static destructors: runtime workers may
/// still be finishing a task that has already answered.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(code);
}

[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr, "bramblebox-invoke: %.*s\nusage: bramblebox-invoke NAME [ARGS]\n       bramblebox-invoke --batch\n",
               static_cast<int>(problem.size()), problem.data());
  finish(2);
}

/// Writes the pieces as one whole line to stdout; lines of concurrent answers
/// never mix.
void write_line(std::initializer_list<std::string_view> pieces) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  for (std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void invoke_one(std::string name, std::string args) {
  simdjson::dom::parser parser;
  simdjson::dom::element parsed;
  if (auto error = parser.parse(args).get(parsed)) usage(std::string("ARGS is no JSON: ") + simdjson::error_message(error));

  // The tool's work is done once the answer is out: end right there, without
  // waiting for the command's records to be freed.
  bramblebox::lib::route_call(CommandCall(std::move(name), std::move(args), [](bool ok, std::string json) {
    write_line({json});
    finish(ok ? 0 : 1);
  }));
  // Only a task command gets here: its answer comes from a worker thread.
  for (;;) pause();
}

struct Pending {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t open = 0;
};

void write_answer(std::size_t index, bool ok, std::string_view json) {
  std::string prefix = "{\"i\":" + std::to_string(index) + (ok ? ",\"ok\":" : ",\"err\":");
  write_line({prefix, json, "}"});
}

std::string rejection(std::string_view text) {
  std::string json;
  bramblebox::drive::append_json_string(json, text);
  return json;
}

/// Reads one batch line as a call; the failure is the text its error answer carries.
bramblebox::Result<std::pair<std::string, std::string>> read_request(simdjson::dom::parser& parser, const std::string& line) {
  simdjson::dom::element parsed;
  if (auto error = parser.parse(line).get(parsed))
    return bramblebox::fail(std::string("input line is no JSON: ") + simdjson::error_message(error));
  simdjson::dom::object request;
  if (parsed.get(request)) return bramblebox::fail("input line is no JSON object");
  std::string_view name;
  if (request["name"].get(name)) return bramblebox::fail("input line has no \"name\" string");
  simdjson::dom::element args;
  if (request["args"].get(args)) return std::pair{std::string(name), std::string("{}")};
  return std::pair{std::string(name), simdjson::minify(args)};
}

int invoke_batch() {
  auto pending = std::make_shared<Pending>();
  simdjson::dom::parser parser;
  std::string line;
  for (std::size_t index = 0; std::getline(std::cin, line); ++index) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = read_request(parser, line);
    if (!request) {
      write_answer(index, false, rejection(request.error()));
      continue;
    }
    {
      std::lock_guard lock(pending->mutex);
      ++pending->open;
    }
    auto& [name, args] = *request;
    bramblebox::lib::route_call(CommandCall(std::move(name), std::move(args), [pending, index](bool ok, std::string json) {
      write_answer(index, ok, json);
      std::lock_guard lock(pending->mutex);
      if (--pending->open == 0) pending->drained.notify_all();
    }));
  }
  std::unique_lock lock(pending->mutex);
  pending->drained.wait(lock, [&] { return pending->open == 0; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--batch") finish(invoke_batch());
  if (argc < 2 || argc > 3) usage("expected a command name and at most one ARGS text");
  if (std::string_view(argv[1]) == "--batch") usage("--batch takes no further arguments");
  invoke_one(argv[1], argc == 3 ? argv[2] : "{}");
}
