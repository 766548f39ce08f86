#pragma once
#include <functional>

namespace bramblebox::shell::gtk {

/// Queues `work` to run on the GTK main loop's thread; callable from any thread.
/// Work queued from one thread runs in the order queued.
void dispatch(std::function<void()> work);

}  // namespace bramblebox::shell::gtk
