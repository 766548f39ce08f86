#pragma once
#include <string>
#include <vector>

namespace bramblebox::drive {

/// Orders paths by their number of components, fewest first; paths with equal
/// counts keep their order (stable). Empty and doubled "/" count no component.
void sort_by_depth(std::vector<std::string>& paths);

/// A path text with its components joined by single "/" (a leading "/" kept,
/// doubled and trailing ones dropped), so that two paths with equal components
/// compare equal as texts.
std::string normal_path(const std::string& path);

}  // namespace bramblebox::drive
