#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Bytes from or for a controller as a quoted text of printable ASCII: `"` and `\` behind a
// backslash, every other byte outside printable ASCII as an escape of its value. The recording's
// lines (a JSON string, one character a byte) and the stand-in's report of a replay's divergence
// on standard error (read by people and by the tests' patterns) differ only in that escape, so
// both use this.
namespace recording {

enum class ByteEscape {
    Json,  // \u00XX: a JSON string whose characters each stand for one byte
    Hex,   // \xHH
};

std::string quotedBytes(const char* bytes, size_t n, ByteEscape escape);

// A file name (or other text the library was given) as standard error shows it: escaped as
// quotedBytes(Hex) escapes, without the quotes, so a plain name reads as it is and no name can
// drive the terminal.
std::string shownName(std::string_view name);

// A path as standard error shows it: escaped as shownName escapes, from the system's own bytes,
// which on Windows are its wide name in UTF-8, converted once here.
std::string shownPath(const std::filesystem::path& path);

}  // namespace recording
