#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drive/records.h"

/// Version ids: decimal numbers joined by dots ("1", "2.1", "2.1.1"). The ids
/// form a tree that follows the folder's history. Every function here is pure.
namespace bramblebox::drive {

/// The numbers of an id, compared lexicographically (a list that is the
/// beginning of another is the smaller one): [2] < [2,1] < [2,2] < [10].
using VersionParts = std::vector<std::uint64_t>;

/// Splits `id` at every "." and reads each piece as an optional single "+"
/// followed by ASCII digits with a value below 2^64; any other piece (empty,
/// "+" alone, "-1", blanks, too large) reads as 0. Never empty: "" gives [0].
VersionParts version_id_parts(std::string_view id);

/// Each number in decimal without leading zeros, joined by ".".
std::string join_version_parts(const VersionParts& parts);

/// Sibling test without prefix: true when `key` holds no ".".
bool is_sibling_version(std::string_view key);

/// Sibling test with prefix: true when `key` is `prefix`, a ".", and a rest that
/// holds no further ".".
bool is_sibling_version(std::string_view prefix, std::string_view key);

/// The id for the next version recorded after `current`, given the stored
/// `versions` (only their keys are read):
/// - current "0" gives "1";
/// - when a sibling of the current id (same prefix, one more number) is
///   greater than it, a branch below the current id: current + ".1";
/// - otherwise the current id with its last number raised by one.
/// The result never names a stored version: when the computed id is already a
/// key (after switching back and branching twice from one version), its last
/// number is raised until the id is free. A last number that cannot be raised
/// (2^64 - 1) never wraps: the id branches by appending ".1" instead.
std::string next_version_id(std::string_view current, const VersionMap& versions);

}  // namespace bramblebox::drive
