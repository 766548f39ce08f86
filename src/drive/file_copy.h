#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::drive {

/// The system file copy used to bring contents back out of an archive: the
/// destination gets the source's bytes and permission bits, through a clone
/// where the file system supports one, else copy_file_range, else plain
/// reads and writes. The source must be a regular file (it is opened without
/// blocking, so a named pipe is never waited on). The destination is never
/// written through a symbolic link: a link standing at the destination is
/// replaced by the file; a destination that is no regular file fails. On
/// failure the error is the cause text (os_error form).
Result<void> copy_file_with_mode(const std::string& source, const std::string& destination);

}  // namespace bramblebox::drive
