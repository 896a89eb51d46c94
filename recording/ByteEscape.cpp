/*
 * Renders raw bytes, names and paths as printable ASCII: a path becomes UTF-8 on Windows, then
 * passes as a name through the same escaping loop.
 */
#include "ByteEscape.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace recording {

std::string quotedBytes(const char* bytes, size_t n, ByteEscape escape) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n + 2);
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, or a byte from 0x80 up could turn negative and index outside the hex table.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += escape == ByteEscape::Json ? "\\u00" : "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += '"';
    return out;
}

std::string shownName(std::string_view name) {
    const std::string quoted = quotedBytes(name.data(), name.size(), ByteEscape::Hex);
    // Drops only the outer quotes; inner ones keep their backslash, and an empty name gives an
    // empty string.
    return quoted.substr(1, quoted.size() - 2);
}

std::string shownPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    // Not path::u8string(), which throws on a lone surrogate, a name Windows allows: this puts
    // the replacement character in its place.
    const std::wstring& wide = path.native();
    // With no buffer, this call only returns the byte count needed.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                            nullptr, nullptr);
    }
    return shownName(utf8);
#else
    return shownName(path.native());
#endif
}

}  // namespace recording
