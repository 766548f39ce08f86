/*
 * Keeps the process-wide table of services and their operation handlers, and routes "plugin:"
 * calls to them. handle parses the command name and takes the calling window from the thread's
 * CallerScope, then passes the call to call. call looks up the handler and the channel sender
 * under one mutex and runs the handler after releasing it.
 */
#include "shell/service_registry.h"

#include <simdjson.h>

#include <algorithm>

namespace bramblebox::shell {
namespace {

// Each thread starts as "main". CallerScope keeps only a view, so the label's characters must
// outlive the scope.
thread_local std::string_view tl_caller = "main";

}  // namespace

// A function-local static, so it is built once even when first used from several threads.
ServiceRegistry& ServiceRegistry::instance() {
  static ServiceRegistry registry;
  return registry;
}

void ServiceRegistry::add(std::string_view id) {
  std::lock_guard lock(mutex_);
  // Linear search keeps services in the order they were added and ignores a repeated id.
  if (std::ranges::any_of(services_, [&](const Service& s) { return s.id == id; })) return;
  services_.push_back(Service{std::string(id), {}});
}

bool ServiceRegistry::set_operation(std::string_view service, std::string_view operation, OperationHandler handler) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(services_, [&](const Service& s) { return s.id == service; });
  if (it == services_.end()) return false;
  // A later handler for the same operation replaces the earlier one.
  it->operations.insert_or_assign(std::string(operation), std::move(handler));
  return true;
}

std::vector<std::string> ServiceRegistry::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& s : services_) out.push_back(s.id);
  return out;
}

bool ServiceRegistry::has_operation(std::string_view service, std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(services_, [&](const Service& s) { return s.id == service; });
  // The transparent comparator lets the string_view be looked up without building a string.
  return it != services_.end() && it->operations.contains(operation);
}

void ServiceRegistry::set_channel_send(ChannelSend send) {
  std::lock_guard lock(mutex_);
  send_ = std::move(send);
}

ChannelSend ServiceRegistry::channel_send() const {
  std::lock_guard lock(mutex_);
  return send_;
}

// An unknown service and a known service lacking the operation are rejected with different texts.
// The handler and sender are copies, so replacing an operation during a call leaves the running
// one unchanged.
void ServiceRegistry::call(const ServiceTarget& target, const lib::CommandCall& call, std::string window_label) const {
  OperationHandler handler;
  OperationContext context{std::move(window_label), {}};
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(services_, [&](const Service& s) { return s.id == target.service; });
    if (it == services_.end()) {
      call.reject_text("Service " + std::string(target.service) + " is not registered");
      return;
    }
    if (auto op = it->operations.find(target.operation); op != it->operations.end()) handler = op->second;
    context.send = send_;
  }
  if (!handler) {
    call.reject_text("plugin:" + std::string(target.service) + "|" + std::string(target.operation) +
                     " is not supported");
    return;
  }
  // Handlers run outside the lock so that they may plug in operations or call back.
  handler(call, context);
}

// Returning false leaves names that give no target to other handlers. An empty service or
// operation is rejected here and counts as handled.
bool ServiceRegistry::handle(lib::CommandCall& call) const {
  const auto target = parse_service_target(call.name());
  if (!target) return false;
  if (target->service.empty() || target->operation.empty()) {
    call.reject_text("Command " + call.name() + " not found");
    return true;
  }
  this->call(*target, call, std::string(CallerScope::current()));
  return true;
}

void ServiceRegistry::clear() {
  std::lock_guard lock(mutex_);
  services_.clear();
  send_ = nullptr;
}

// Nested scopes restore the previous label on destruction, in reverse order of creation.
CallerScope::CallerScope(std::string_view window_label) : previous_(tl_caller) { tl_caller = window_label; }
CallerScope::~CallerScope() { tl_caller = previous_; }
std::string_view CallerScope::current() { return tl_caller; }

// Any parse error, missing key or value that is not an unsigned integer gives nullopt; args
// {"cb":{"__channel__":7}} with key "cb" give 7.
std::optional<std::uint64_t> channel_id(std::string_view args_json, std::string_view key) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(args_json.data(), args_json.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  std::uint64_t id = 0;
  if (root[key]["__channel__"].get_uint64().get(id) != simdjson::SUCCESS) return std::nullopt;
  return id;
}

}  // namespace bramblebox::shell
