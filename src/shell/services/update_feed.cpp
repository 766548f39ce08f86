/*
 * Reads an update feed into an UpdateInfo and writes the record that updater|check answers with.
 * read_update_feed parses the JSON with simdjson and reports no update unless the feed's version
 * ranks above the running one by compare_semver. It then takes the notes, the publication date
 * normalized by update_date_text, and the url and signature of the entry named by update_platform.
 * Every failure text starts with the prefix from invalid.
 */
#include "shell/services/update_feed.h"

#include <simdjson.h>
#include <time.h>

#include <charconv>

#include "drive/index_json.h"
#include "shell/services/semver.h"

namespace bramblebox::shell {
namespace {

bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
  // from_chars for int accepts a leading minus, so a sign in the first position is rejected here:
  // "-1" does not fill a two-digit field.
  return error == std::errc() && end == text.data() + at + count && text[at] != '-' && text[at] != '+';
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Two zero-padded digits for 0 to 99: 7 gives "07".
std::string two(int v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }

std::string invalid(std::string_view what) { return "The update feed is not valid: " + std::string(what); }

}  // namespace

std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::optional<std::string> update_date_text(std::string_view t) {
  int year, month, day, hour, minute, second;
  // At least 20 characters guarantees that t[19] exists; the shortest form ends in a single Z
  // there.
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February 29 passes only in leap years; a leap second of 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap(year)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  size_t at = 19;
  std::string fraction;
  if (t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction.push_back(t[at++]);
    if (fraction.empty()) return std::nullopt;
  }
  // Nanoseconds are the finest the form shows.
  fraction = fraction.substr(0, 9);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  int offset = 0;
  std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || zone[3] != ':' ||
        !digits(zone, 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // -05:30 gives -19800 seconds; subtracting that from the local reading gives UTC, so
    // 10:00-05:30 becomes 15:30.
    offset = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om) * 60;
  }
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  time_t utc = timegm(&fields) - offset;
  tm u{};
  // Rejects a year that the offset pushes past 9999 or below 0.
  if (!gmtime_r(&utc, &u) || u.tm_year + 1900 < 0 || u.tm_year + 1900 > 9999) return std::nullopt;
  std::string year_text = std::to_string(u.tm_year + 1900);
  // Pads the year to four digits, so 987 becomes 0987.
  year_text.insert(0, 4 - year_text.size(), '0');
  // For example 03:04:05.5+01:00 is written as 02:04:05.5 +00:00:00 on the same day.
  return year_text + "-" + two(u.tm_mon + 1) + "-" + two(u.tm_mday) + " " + two(u.tm_hour) + ":" + two(u.tm_min) +
         ":" + two(u.tm_sec) + "." + fraction + " +00:00:00";
}

Result<std::optional<UpdateInfo>> read_update_feed(std::string_view json, std::string_view current_version) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS) return fail(invalid("it is not JSON"));
  simdjson::dom::object feed;
  if (root.get(feed) != simdjson::SUCCESS) return fail(invalid("it is not an object"));
  std::string_view version_text;
  if (feed["version"].get(version_text) != simdjson::SUCCESS) return fail(invalid("no version text"));
  auto version = parse_semver(version_text);
  if (!version) return fail(invalid("the version is no semantic version"));
  auto current = parse_semver(current_version);
  if (!current) return fail(invalid("the running version is no semantic version"));
  // An equal or older version means no update rather than an error, and the remaining fields go
  // unchecked.
  if (compare_semver(*version, *current) <= 0) return std::optional<UpdateInfo>();

  UpdateInfo info;
  // Normalized text, so v1.2.0 is stored as 1.2.0.
  info.version = to_string(*version);
  std::string_view text;
  auto notes = feed["notes"];
  // Missing or null notes leave the body empty; any other non-text value fails.
  if (notes.error() == simdjson::SUCCESS && !notes.is_null()) {
    if (notes.get(text) != simdjson::SUCCESS) return fail(invalid("notes is not a text"));
    info.body = std::string(text);
  }
  auto date = feed["pub_date"];
  if (date.error() == simdjson::SUCCESS && !date.is_null()) {
    if (date.get(text) != simdjson::SUCCESS) return fail(invalid("pub_date is not a text"));
    // A date that cannot be read only leaves the release date out.
    info.date = update_date_text(text);
  }
  simdjson::dom::object platform;
  // A missing platforms object and a missing platform entry fail alike.
  if (feed["platforms"][update_platform()].get(platform) != simdjson::SUCCESS)
    return fail(invalid("no download for " + std::string(update_platform())));
  if (platform["url"].get(text) != simdjson::SUCCESS) return fail(invalid("no url for the download"));
  info.url = std::string(text);
  if (!info.url.starts_with("https://")) return fail(invalid("the download address is not https"));
  if (platform["signature"].get(text) != simdjson::SUCCESS) return fail(invalid("no signature for the download"));
  info.signature = std::string(text);
  return std::optional<UpdateInfo>(std::move(info));
}

// date is null when the feed gave none or it could not be read; body is always a string, possibly
// empty.
std::string update_record_json(const std::optional<UpdateInfo>& update, std::string_view current_version) {
  if (!update) return "null";
  std::string out = "{\"version\":";
  drive::append_json_string(out, update->version);
  out += ",\"current_version\":";
  drive::append_json_string(out, current_version);
  out += ",\"date\":";
  if (update->date) drive::append_json_string(out, *update->date);
  else out += "null";
  out += ",\"body\":";
  drive::append_json_string(out, update->body);
  out.push_back('}');
  return out;
}

}  // namespace bramblebox::shell
