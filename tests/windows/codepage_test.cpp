// The Windows conversion between text and the 8-bit code page, in the kinds of code page a
// Windows system may have: one character is one byte, or it is refused and named; never a
// look-alike, never a lead byte of a longer sequence.
#include "link/CodePage.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    unsigned codePage;
    QString text;
    const char* bytes;  // null: refused
    QString bad;
};

TEST(CodePage, OneByteACharacterOrRefusedByName) {
    const Case cases[] = {
        // Western European: accents and the euro sign are single bytes.
        {1252, QStringLiteral("caf\u00E9"), "caf\xE9", {}},
        {1252, QStringLiteral("5\u20AC"), "5\x80", {}},
        // Best fit would send "a" for "a" with a macron.
        {1252, QStringLiteral("x\u0101"), nullptr, QStringLiteral("\u0101")},
        {1252, QStringLiteral("\U0001F600"), nullptr, QStringLiteral("\U0001F600")},
        // UTF-8 as the system code page: ASCII goes out, anything else is more than a byte.
        {65001, QStringLiteral("HSPD=2500"), "HSPD=2500", {}},
        {65001, QStringLiteral("caf\u00E9"), nullptr, QStringLiteral("\u00E9")},
        // Shift JIS: half-width katakana are single bytes; other kana take two.
        {932, QStringLiteral("A\uFF71"), "A\xB1", {}},
        {932, QStringLiteral("\u3042"), nullptr, QStringLiteral("\u3042")},
        // Chinese (GBK): letters are single bytes, ideographs are not.
        {936, QStringLiteral("ID"), "ID", {}},
        {936, QStringLiteral("\u4E2D"), nullptr, QStringLiteral("\u4E2D")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code page " << c.codePage << ": " << c.text.toStdString());
        QString bad;
        const std::optional<QByteArray> out = CodePage::encodeIn(c.codePage, c.text, &bad);
        if (c.bytes) {
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(*out, QByteArray(c.bytes));
            EXPECT_TRUE(bad.isEmpty());
        } else {
            EXPECT_FALSE(out.has_value());
            EXPECT_EQ(bad, c.bad);
        }
    }
}

}  // namespace
