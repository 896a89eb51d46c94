#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace sim {

// A JSON number as an integer of type T, compared before any conversion so that a huge unsigned
// number never wraps to a negative one; empty when it is not an integer or does not fit.
template <typename T>
std::optional<T> integerIn(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
            return static_cast<T>(i);
        }
    }
    return std::nullopt;
}

}  // namespace sim
