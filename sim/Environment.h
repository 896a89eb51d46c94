#pragma once

#include <filesystem>
#include <optional>

namespace sim {

// The path the environment variable `name` names; none when it is unset or empty. On Windows it
// is read from the environment's wide copy: the narrow one is in the ANSI code page, which may
// not hold the name, and a name it cannot hold leads to another file or none.
std::optional<std::filesystem::path> environmentPath(const char* name);

}  // namespace sim
