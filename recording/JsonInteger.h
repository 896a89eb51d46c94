#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace recording {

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

// Our files nest a few levels deep; a hand-made one may nest as deep as it likes. Refused while
// parsing, at the first level past this, so a reader never builds, walks or tears down a value
// of 100,000 levels, and says so plainly.
inline constexpr int kMaxNesting = 32;
struct TooDeep {
    std::string message() const {
        return "nested deeper than " + std::to_string(kMaxNesting) + " levels";
    }
};

// JSON text as a value, refusing with TooDeep a nesting deeper than kMaxNesting; other faults
// throw as nlohmann::json::parse does.
inline nlohmann::json parseShallow(const std::string& text) {
    using Event = nlohmann::json::parse_event_t;
    return nlohmann::json::parse(text, [](int depth, Event event, nlohmann::json&) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxNesting)
            throw TooDeep{};
        return true;
    });
}

// A value as a message shows it: a number, true, false or null as written, a text quoted and cut
// short, a list or an object by its kind alone. Writing out a list or an object would follow its
// nesting down, as deep as a hand-made file cares to go, and overflow the stack.
inline std::string shown(const nlohmann::json& v) {
    if (v.is_array()) return "a list";
    if (v.is_object()) return "an object";
    constexpr size_t kShown = 40;
    std::string text = v.dump(-1, ' ', true);  // ASCII only, so a cut never splits a character
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    return text;
}

}  // namespace recording
