#include "AnsiText.h"

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sim {

namespace {

std::string codePointName(uint32_t codePoint) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}

#if defined(_WIN32)

// UTF-8 as UTF-16, or nothing when it is not UTF-8.
std::optional<std::wstring> widened(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = static_cast<int>(utf8.size());
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), n);
    return wide;
}

// UTF-16 in code page `cp`, or nothing when a character has no code there. Best-fit mapping
// would hand on a different character ("a" for "ą", "?" for "Ω"), so it is refused, and so is
// any use of the code page's default character.
std::optional<std::string> narrowed(UINT cp, const wchar_t* wide, int length) {
    if (length == 0) return std::string();
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr,
                                      &usedDefault);
    if (n <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide, length, out.data(), n, nullptr,
                            &usedDefault) != n ||
        usedDefault) {
        return std::nullopt;
    }
    return out;
}

#endif

}  // namespace

#if defined(_WIN32)

std::string ansiName() { return "the system's code page (" + std::to_string(GetACP()) + ")"; }

std::optional<std::string> toCodePage(unsigned codePage, const std::string& utf8,
                                      std::string* bad) {
    const std::optional<std::wstring> wide = widened(utf8);
    if (!wide) {
        if (bad) *bad = "a byte that is not UTF-8";
        return std::nullopt;
    }
    // A system set to UTF-8 reads every character as the file has it.
    if (codePage == CP_UTF8) return utf8;
    if (auto out = narrowed(codePage, wide->data(), static_cast<int>(wide->size()))) return out;
    // One character at a time, to name the one at fault.
    for (size_t i = 0; i < wide->size();) {
        const bool pair = IS_HIGH_SURROGATE((*wide)[i]) && i + 1 < wide->size();
        const int length = pair ? 2 : 1;
        if (!narrowed(codePage, wide->data() + i, length)) {
            const uint32_t unit = static_cast<uint16_t>((*wide)[i]);
            const uint32_t codePoint = pair ? 0x10000 + ((unit - 0xD800) << 10) +
                                                  (static_cast<uint16_t>((*wide)[i + 1]) - 0xDC00u)
                                            : unit;
            if (bad) *bad = codePointName(codePoint);
            return std::nullopt;
        }
        i += static_cast<size_t>(length);
    }
    if (bad) bad->clear();
    return std::nullopt;
}

std::optional<std::string> toAnsi(const std::string& utf8, std::string* bad) {
    return toCodePage(GetACP(), utf8, bad);
}

std::string codePagePrefix(unsigned codePage, const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = 0;
    if (codePage == CP_UTF8) {
        // Back to the start of the character the cut falls in.
        end = maxBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    } else {
        // A lead byte and its trail byte are one character; only a walk from the start tells
        // a trail byte from a lead byte.
        for (size_t i = 0; i < text.size();) {
            const size_t step = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[i])) ? 2 : 1;
            if (i + step > maxBytes) break;
            i += step;
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string ansiPrefix(const std::string& ansi, size_t maxBytes) {
    return codePagePrefix(GetACP(), ansi, maxBytes);
}

#else

std::string ansiName() { return "ISO-8859-1"; }

std::optional<std::string> toAnsi(const std::string& utf8, std::string* bad) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
        const unsigned char lead = byte(i);
        size_t length = 1;
        uint32_t codePoint = lead;
        uint32_t least = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
            least = 0x10000;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0x80) {
            length = 0;
        }
        bool valid = length > 0 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
        }
        // No overlong form, no surrogate, nothing past the last code point.
        valid = valid && codePoint >= least && !(codePoint >= 0xD800 && codePoint <= 0xDFFF) &&
                codePoint <= 0x10FFFF;
        if (!valid) {
            if (bad) *bad = "a byte that is not UTF-8";
            return std::nullopt;
        }
        if (codePoint > 0xFF) {
            if (bad) *bad = codePointName(codePoint);
            return std::nullopt;
        }
        out += static_cast<char>(codePoint);
        i += length;
    }
    return out;
}

std::string ansiPrefix(const std::string& ansi, size_t maxBytes) {
    return ansi.substr(0, maxBytes);
}

#endif

}  // namespace sim
