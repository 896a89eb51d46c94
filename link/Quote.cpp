#include "Quote.h"

QString quoted(const QString& text) {
    // Long enough to recognise the text, short enough to keep a message on a line or two.
    constexpr qsizetype kShown = 40;
    if (text.size() <= kShown) return u'"' + text + u'"';
    return u'"' + text.left(kShown) + QStringLiteral("\u2026\" (") + QString::number(text.size()) +
           QStringLiteral(" characters)");
}
