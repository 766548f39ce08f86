#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::shell {

/// The latest version as the update feed describes it. The feed is a JSON
/// object:
///   {"version": "0.8.0",                       semantic version, required
///    "notes": "What changed",                  optional, default ""
///    "pub_date": "2025-01-17T09:30:00Z",       RFC 3339, optional
///    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
/// where the platform's `url` is the new program file and `signature` is the
/// base64 text of its minisign signature file. `platforms` is needed only when
/// the version is newer than the running one.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> date;  // as update_date_text() writes it
  std::string body;                 // the release notes
  std::string url;
  std::string signature;  // base64 of the signature file, decoded when installing
};

/// This build's key in the feed's `platforms`, such as "linux-x86_64".
std::string_view update_platform();

/// An RFC 3339 time in the form the page reads: the UTC date, a blank, the time
/// with the fewest fraction digits that show it (at least one), a blank and the
/// offset with seconds: "2025-01-17 09:30:00.0 +00:00:00". nullopt when the
/// text is no RFC 3339 time.
std::optional<std::string> update_date_text(std::string_view rfc3339);

/// Reads the feed text: nullopt when its version is not newer than
/// `current_version`. Fails with "The update feed is not valid: " and what is
/// wrong with it.
Result<std::optional<UpdateInfo>> read_update_feed(std::string_view json, std::string_view current_version);

/// The answer of the updater's check for the page: "null", or
/// {"version":..,"current_version":..,"date":..|null,"body":..}.
std::string update_record_json(const std::optional<UpdateInfo>& update, std::string_view current_version);

}  // namespace bramblebox::shell
