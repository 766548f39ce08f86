#pragma once
#include <functional>

#include "lib/call.h"

namespace bramblebox::lib {

/// Handles "plugin:SERVICE|OPERATION" calls; installed by the shell. Returns
/// false when it does not take the call.
using ServiceHandler = std::function<bool(CommandCall&)>;

/// The one call path of the page and of bramblebox-invoke: service targets go to
/// the installed service handler, every other name to dispatch_command; a call
/// nobody takes is rejected with "Command NAME not found".
void route_call(CommandCall call);

/// Installs the service handler (the shell does this once at start-up, before
/// any call is routed).
void set_service_handler(ServiceHandler handler);

}  // namespace bramblebox::lib
