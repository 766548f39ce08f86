#pragma once
#include <span>
#include <string_view>

namespace bramblebox::shell {

/// Product identity and package information.
struct Identity {
  std::string_view product_name;
  std::string_view identifier;  ///< names the per-user configuration folder and the single-instance socket
  std::string_view version;
  std::string_view author;
  std::string_view description;
};

/// Where the interface comes from: the built front-end folder (relative to the
/// configuration folder, used only while the program is built) and the address
/// of the development server that a development build loads instead.
struct BuildConfig {
  std::string_view frontend_dist;
  std::string_view dev_url;
};

/// One configured window. Sizes are logical pixels; 0 for a maximum means none.
struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  bool create = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible = false;
  bool focus = false;
  bool decorations = false;
  bool hidden_title = false;
  bool shadow = false;
  bool drag_drop_enabled = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
};

/// Settings of the update service: the feed addresses and the base64 text of the
/// public key file that every update's signature must verify against.
struct UpdaterConfig {
  std::span<const std::string_view> endpoints;
  std::string_view pubkey;
};

/// Settings of the file service: whether wildcards need a literal leading dot.
struct FsConfig {
  bool require_literal_leading_dot = true;
};

/// The operations of one service that the grant allows.
struct GrantedService {
  std::string_view service;
  std::span<const std::string_view> operations;
};

/// The resolved access grant of the page: every granted operation carries the
/// same rule (window label patterns, local content only); one path scope applies
/// to the whole file service ("$HOME" and "$CONFIG" stand for the home folder
/// and the user configuration folder).
struct AccessGrant {
  std::string_view capability;
  std::span<const std::string_view> windows;
  bool local_only = true;
  std::span<const GrantedService> services;
  std::span<const std::string_view> fs_allow;
  std::span<const std::string_view> fs_deny;
};

/// The whole build-time configuration.
struct AppConfig {
  Identity identity;
  BuildConfig build;
  std::span<const WindowConfig> windows;
  UpdaterConfig updater;
  FsConfig fs;
  AccessGrant grant;
};

/// The configuration compiled into the program from config/ (generated code:
/// static data, no file is read). Safe from any thread.
const AppConfig& app_config();

/// The configured window with this label, or null.
const WindowConfig* find_window_config(const AppConfig& config, std::string_view label);

}  // namespace bramblebox::shell
