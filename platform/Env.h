#pragma once
// Environment variables as UTF-16 text (stored as UTF-8 in the process environment).
// The environment is process-wide: these serialise among themselves, but another
// library calling setenv concurrently is outside their control.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's value, or nothing when it is not set.
std::optional<std::u16string> GetEnv(std::u16string_view name);

// Sets (overwrites) the variable; false when the name is empty or contains '='.
bool SetEnv(std::u16string_view name, std::u16string_view value);

// Removes the variable; true when it is gone afterwards.
bool UnsetEnv(std::u16string_view name);

}  // namespace platform
