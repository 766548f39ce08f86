/*
 * Keeps the page's event subscriptions in one process-wide hub and delivers events to them as JSON
 * messages over their channels. event|listen and event|unlisten feed listen and unlisten. One
 * mutex guards the list and the id counter. emit copies the matching entries under the lock and
 * calls `send` only after releasing it, so `send` can itself listen or unlisten without
 * deadlocking.
 */
#include "shell/events.h"

#include <simdjson.h>

#include <algorithm>

#include "drive/index_json.h"
#include "shell/services/json_text.h"

namespace bramblebox::shell {

// With null paths and (3, 4) the result is {"position":{"x":3,"y":4}}; with paths, the array and a
// comma come first.
std::string drag_payload(const std::vector<std::string>* paths, int x, int y) {
  std::string out = "{";
  if (paths) {
    out += "\"paths\":[";
    for (std::size_t i = 0; i < paths->size(); ++i) {
      if (i) out += ',';
      append_json_text(out, (*paths)[i]);
    }
    out += "],";
  }
  out += "\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}}";
  return out;
}

EventHub& EventHub::instance() {
  static EventHub hub;
  return hub;
}

std::uint64_t EventHub::listen(std::string window_label, std::string event, std::uint64_t channel) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so 0 never names a subscription.
  const std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(window_label), std::move(event), channel});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Both id and event must match; erase_if returns the number removed.
  return std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; }) > 0;
}

bool EventHub::has_listeners(std::string_view window_label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(listeners_, [&](const Listener& l) { return l.window == window_label && l.event == event; });
}

std::size_t EventHub::emit(std::string_view window_label, std::string_view event, std::string_view payload_json,
                           const ChannelSend& send) const {
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_)
      if (l.window == window_label && l.event == event) targets.push_back(l);
  }
  for (const auto& l : targets) {
    std::string message = "{\"event\":";
    // The event name is escaped, but payload_json goes in as-is, so the caller must pass JSON text
    // such as "null".
    drive::append_json_string(message, event);
    message += ",\"id\":" + std::to_string(l.id) + ",\"payload\":";
    message += payload_json;
    message += '}';
    // With an empty `send` the message is dropped, yet it still counts in the return value.
    if (send) send(window_label, l.channel, std::move(message));
  }
  return targets.size();
}

void EventHub::install_operations(ServiceRegistry& registry) {
  registry.set_operation("event", "listen", [this](const lib::CommandCall& call, const OperationContext& context) {
    simdjson::dom::parser parser;
    simdjson::dom::element args;
    // The label defaults to the calling window. A target label in the arguments replaces it,
    // subscribing to that window's events instead.
    std::string_view event, label = context.window_label;
    std::uint64_t channel = 0;
    if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS ||
        args["event"].get_string().get(event) != simdjson::SUCCESS ||
        args["handler"]["__channel__"].get_uint64().get(channel) != simdjson::SUCCESS) {
      call.reject_text("invalid args for plugin:event|listen: expected \"event\" and a \"handler\" channel");
      return;
    }
    std::string_view target_label;
    if (args["target"]["label"].get_string().get(target_label) == simdjson::SUCCESS) label = target_label;
    call.resolve(std::to_string(listen(std::string(label), std::string(event), channel)));
  });
  registry.set_operation("event", "unlisten", [this](const lib::CommandCall& call, const OperationContext&) {
    simdjson::dom::parser parser;
    simdjson::dom::element args;
    std::string_view event;
    std::uint64_t id = 0;
    if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS ||
        args["event"].get_string().get(event) != simdjson::SUCCESS ||
        args["eventId"].get_uint64().get(id) != simdjson::SUCCESS) {
      call.reject_text("invalid args for plugin:event|unlisten: expected \"event\" and \"eventId\"");
      return;
    }
    // Answers null whether or not anything was removed.
    unlisten(event, id);
    call.resolve("null");
  });
}

}  // namespace bramblebox::shell
