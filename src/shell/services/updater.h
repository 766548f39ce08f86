#pragma once
#include <functional>
#include <optional>
#include <string>

#include "drive/result.h"
#include "shell/services/update_feed.h"

namespace bramblebox::shell {

/// Where the updater looks and what it trusts.
struct UpdaterSettings {
  std::string endpoint;         // HTTPS address of the update feed
  std::string public_key;       // base64 text of the minisign public key file
  std::string current_version;  // the running version
  std::string ca_bundle;        // PEM file of trusted authorities; empty: the system's
  std::string target;           // the program file an update replaces
};

/// The build's settings: kUpdateEndpoint, kUpdaterPublicKey, kVersion, the
/// system's certificate authorities and the running program's file (from
/// /proc/self/exe).
UpdaterSettings build_updater_settings();

/// Asks the feed for the latest version: nullopt when it is not newer than the
/// running one (or the feed answers 204 No Content). Fails with "Update check
/// failed: " and the cause, or with the feed's own fault (update_feed.h).
/// Blocks the calling thread for the exchange; any thread.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterSettings& settings);

/// Receives one download event as compact JSON text:
///   {"event":"Started","data":{"contentLength":N}}   (null when not announced)
///   {"event":"Progress","data":{"chunkLength":N}}    once per piece received
///   {"event":"Finished"}                             the download is complete
using UpdateProgress = std::function<void(const std::string& event_json)>;

/// Downloads the update into a new file beside the program, verifies its
/// minisign signature (file and trusted comment) against the public key, and
/// only then moves it over the program in one step (flushed to disk first,
/// with the program's permission bits). An update that does not verify is
/// deleted and never installed. Certificate checks are on and only HTTPS is
/// used, also for redirects. Progress events are delivered on the calling
/// thread, which is blocked until the operation ends.
/// Fails with "Failed to download the update: CAUSE", a signature failure of
/// minisign.h, or "Failed to install the update: CAUSE".
Result<void> download_and_install(const UpdateInfo& update, const UpdateProgress& progress,
                                  const UpdaterSettings& settings);

}  // namespace bramblebox::shell
