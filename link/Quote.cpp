#include "Quote.h"

#include <QDir>

QString quoted(const QString& text) {
    // Long enough to recognise the text, short enough to keep a message on a line or two.
    constexpr qsizetype kShown = 40;
    if (text.size() <= kShown) return u'"' + text + u'"';
    return u'"' + text.left(kShown) + QStringLiteral("\u2026\" (") + QString::number(text.size()) +
           QStringLiteral(" characters)");
}

namespace {

// A control character as \xNN, and a backslash doubled when `backslashToo`, so that an escape in
// the text cannot pass for one of ours.
QString escaped(const QString& text, bool backslashToo) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' && backslashToo) {
            shown += QStringLiteral("\\\\");
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            shown += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, u'0');
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

QString quotedPath(const QString& path) {
    return u'"' + printableName(QDir::toNativeSeparators(path)) + u'"';
}

QString printableName(const QString& text) { return escaped(text, false); }

QString printable(const QString& text) { return escaped(text, true); }

QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}
