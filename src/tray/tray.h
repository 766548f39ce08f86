#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::tray {

/// The embedded tray image (a greyscale PNG with alpha).
std::string_view tray_icon_png();

/// The tray icon "tray" shown through the StatusNotifierItem protocol on the
/// session bus: the embedded image, the tooltip "Bramblebox", no menu. A left
/// click (Activate) calls `on_activate`; the other events (secondary click,
/// context menu, scroll) do nothing. The item registers with the
/// StatusNotifierWatcher when one is there and again whenever one appears, so
/// the application runs on without a tray where no tray host exists.
/// D-Bus is served on the tray's own thread; `on_activate` runs there.
class Tray {
 public:
  /// Decodes the icon (a failure is returned; the caller treats it as fatal),
  /// connects to the session bus and exports the item. Fails when there is no
  /// session bus or the item cannot be exported.
  static Result<std::unique_ptr<Tray>> create(std::function<void()> on_activate);
  /// Removes the item from the bus and stops the thread.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// The bus name the item is exported under.
  const std::string& bus_name() const;

 private:
  Tray();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bramblebox::tray
