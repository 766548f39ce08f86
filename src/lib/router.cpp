#include "lib/router.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "lib/dispatch.h"

namespace bramblebox::lib {

namespace {

constexpr std::string_view kServicePrefix = "plugin:";

std::mutex handler_mutex;
std::shared_ptr<const ServiceHandler> installed_handler;

std::shared_ptr<const ServiceHandler> service_handler() {
  std::lock_guard lock(handler_mutex);
  return installed_handler;
}

/// "dialog" of "plugin:dialog|message".
std::string_view service_of(std::string_view name) {
  name.remove_prefix(kServicePrefix.size());
  return name.substr(0, name.find('|'));
}

}  // namespace

void set_service_handler(ServiceHandler handler) {
  auto installed = handler ? std::make_shared<const ServiceHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(handler_mutex);
  installed_handler = std::move(installed);
}

void route_call(CommandCall call) {
  if (call.name().starts_with(kServicePrefix)) {
    if (auto handler = service_handler(); handler && (*handler)(call)) return;
    call.reject_text("Service " + std::string(service_of(call.name())) + " is not available");
    return;
  }
  // The copy shares the answer channel, so the call can still be rejected here
  // when no command takes it.
  if (!dispatch_command(call)) call.reject_text("Command " + call.name() + " not found");
}

}  // namespace bramblebox::lib
