#pragma once
#include <expected>
#include <string>

namespace bramblebox {

/// A value or the short error text a command answers with.
template <class T>
using Result = std::expected<T, std::string>;

/// Shorthand for a failed Result carrying `message`.
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace bramblebox
