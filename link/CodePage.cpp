#include "CodePage.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#endif

namespace CodePage {

#if defined(_WIN32)

std::optional<QByteArray> encode(const QString& text, QString* bad) {
    // One character at a time, so the one that cannot be sent can be named; best-fit mapping is
    // off, so a character never silently becomes a different one.
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        char byte[4];
        BOOL usedDefault = FALSE;
        const int n = WideCharToMultiByte(
            CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(ch.utf16()),
            static_cast<int>(len), byte, sizeof byte, nullptr, &usedDefault);
        if (n != 1 || usedDefault) {
            if (bad) *bad = ch;
            return std::nullopt;
        }
        out.append(byte[0]);
        i += len;
    }
    return out;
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
