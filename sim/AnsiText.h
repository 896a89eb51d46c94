#pragma once

#include <optional>
#include <string>

// The maker's library hands texts to its caller in the system's ANSI code page, and the program
// reads them so. A set-up file is UTF-8 text, so its texts are converted before they are handed
// on: to the ANSI code page on Windows, to ISO-8859-1 (what the program reads) elsewhere.
namespace sim {

// The code page texts are handed on in, as a message names it.
std::string ansiName();

// `utf8` in the ANSI code page; empty when a character has no code there (or the text is not
// UTF-8), and `bad` then names the first such character as "U+03A9".
std::optional<std::string> toAnsi(const std::string& utf8, std::string* bad = nullptr);

// The longest start of `ansi` of at most `maxBytes` bytes that ends between characters: a
// double-byte code page's character is never cut in half.
std::string ansiPrefix(const std::string& ansi, size_t maxBytes);

#if defined(_WIN32)
// `toAnsi` and `ansiPrefix` in a given Windows code page rather than the system's, so every kind
// of code page can be checked on one machine.
std::optional<std::string> toCodePage(unsigned codePage, const std::string& utf8,
                                      std::string* bad = nullptr);
std::string codePagePrefix(unsigned codePage, const std::string& text, size_t maxBytes);
#endif

}  // namespace sim
