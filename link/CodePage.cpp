#include "CodePage.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#include <string>
#endif

namespace CodePage {

#if defined(_WIN32)

namespace {

// The single byte that stands for `ch` (one character, one or two UTF-16 units) in code page
// `cp`, if there is one. Best-fit mapping must not turn a character into a different one.
std::optional<char> toByte(UINT cp, const QString& ch) {
    const auto* wide = reinterpret_cast<const wchar_t*>(ch.utf16());
    const int wideLength = static_cast<int>(ch.size());
    char bytes[8];
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes, sizeof bytes,
                                nullptr, &usedDefault);
    const DWORD why = n == 0 ? GetLastError() : 0;
    if (why == ERROR_INVALID_FLAGS || why == ERROR_INVALID_PARAMETER) {
        // UTF-8 and several multi-byte code pages refuse both the flag and the used-default
        // report. Convert plainly and keep the byte only if it converts back to the character:
        // a substitute or a best fit does not.
        usedDefault = FALSE;
        n = WideCharToMultiByte(cp, 0, wide, wideLength, bytes, sizeof bytes, nullptr, nullptr);
        if (n == 1) {
            wchar_t back[2];
            const int m = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, 1, back, 2);
            if (m != wideLength || std::wmemcmp(back, wide, static_cast<size_t>(m)) != 0) {
                return std::nullopt;
            }
        }
    }
    if (n != 1 || usedDefault) return std::nullopt;
    return bytes[0];
}

}  // namespace

std::optional<QByteArray> encodeIn(unsigned codePage, const QString& text, QString* bad) {
    // One character at a time, so the one that cannot be sent can be named.
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        const std::optional<char> byte = toByte(codePage, ch);
        if (!byte) {
            if (bad) *bad = ch;
            return std::nullopt;
        }
        out.append(*byte);
        i += len;
    }
    return out;
}

std::optional<QByteArray> encode(const QString& text, QString* bad) {
    return encodeIn(GetACP(), text, bad);
}

QString decode(const char* bytes, qsizetype length) {
    if (length == 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), wide.data(),
                                      static_cast<int>(length));
    return QString::fromWCharArray(wide.data(), n);
}

#else

std::optional<QByteArray> encode(const QString& text, QString* bad) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() > 0xFF) {
            if (bad) {
                const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
                *bad = text.mid(i, pair ? 2 : 1);
            }
            return std::nullopt;
        }
    }
    return text.toLatin1();
}

QString decode(const char* bytes, qsizetype length) { return QString::fromLatin1(bytes, length); }

#endif

}  // namespace CodePage
