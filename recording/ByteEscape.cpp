#include "ByteEscape.h"

namespace recording {

std::string quotedBytes(const char* bytes, size_t n, ByteEscape escape) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n + 2);
    out += '"';
    for (size_t i = 0; i < n; ++i) {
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
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace recording
