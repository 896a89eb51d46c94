#include "Environment.h"

#include <cstdlib>
#include <string>

namespace sim {

std::optional<std::filesystem::path> environmentPath(const char* name) {
#if defined(_WIN32)
    // The names asked for are ASCII, so widening them byte by byte is exact.
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace sim
