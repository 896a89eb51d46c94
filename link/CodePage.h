#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Conversion between text and the system's 8-bit code page: Windows' ANSI code page on Windows,
// ISO-8859-1 elsewhere. Every character is one byte on the wire.
namespace CodePage {

// The bytes of `text`, or empty when a character has no single-byte code; `bad` then receives
// the first such character.
std::optional<QByteArray> encode(const QString& text, QString* bad = nullptr);

QString decode(const char* bytes, qsizetype length);

#if defined(_WIN32)
// `encode` in a given Windows code page rather than the system's, so every kind of code page
// can be checked on one machine.
std::optional<QByteArray> encodeIn(unsigned codePage, const QString& text, QString* bad = nullptr);
#endif

}  // namespace CodePage
