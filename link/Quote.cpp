#include "Quote.h"

#include <QDir>

QString quoted(const QString& text) {
    // Long enough to recognise the text, short enough to keep a message on a line or two.
    constexpr qsizetype kShown = 40;
    if (text.size() <= kShown) return u'"' + text + u'"';
    return u'"' + text.left(kShown) + QStringLiteral("\u2026\" (") + QString::number(text.size()) +
           QStringLiteral(" characters)");
}

QString quotedPath(const QString& path) { return u'"' + QDir::toNativeSeparators(path) + u'"'; }

QString printable(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            shown += QStringLiteral("\\\\");
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            shown += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0');
        } else {
            shown += c;
        }
    }
    return shown;
}

QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}
