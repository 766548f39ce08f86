#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "drive/records.h"
#include "drive/result.h"

/// The bodies of the drive commands. Each opens its drive afresh; those that
/// change it hold the drive's lock around open, change and save. All but
/// get_drive and set_warning block and run on runtime worker threads.
namespace bramblebox::drive {

Result<Drive> get_drive(const std::string& path);
Result<Drive> set_warning(const std::string& path, const std::string& warning);
Result<void> remove_drive(const std::string& path);

Result<bool> check_create_new_version(const std::string& path);
Result<Drive> create_new_version(const std::string& path, const std::string& author,
                                 const std::optional<std::string>& label);
Result<Drive> switch_version(const std::string& path, const std::string& version, const std::string& author);

Result<Drive> set_version_label(const std::string& path, const std::string& version, const std::string& label);
Result<Drive> keep_version(const std::string& path, const std::string& version);
Result<Drive> set_keep_hours(const std::string& path, std::uint32_t hours);
Result<Drive> remove_version(const std::string& path, const std::string& version);

Result<std::string> create_preview(const std::string& path, const std::string& version);
Result<void> remove_previews();

Result<std::string> zip_version(const std::string& drive_path, const std::string& version_id,
                                const std::string& target_path);

}  // namespace bramblebox::drive
