// The device link: number formats, bit operations, command composition, the exchange and the
// library binding's failure paths.
#include <gtest/gtest.h>

#include <limits>

#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/StatusWord.h"
#include "link/TravenoldComBinding.h"
#include "link/Unsendable.h"
#include "link/modTravenoldDC.h"
#include "tests/support/FakeLibrary.h"
#include "tests/support/RecordingHost.h"

namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// An empty value means the text must be refused. The strict and lenient tables share this type, so
// the same text can be listed with different answers in each.
struct StrictCase {
    const char* text;
    std::optional<int32_t> value;
};

// The accepted range is 0 to 16777215, which is 2^24 - 1. One more or a minus sign gives no value,
// and a fraction is rounded rather than refused.
TEST(Numbers, Word24TakesOnlyWhatTheBitOperationsCanRead) {
    const StrictCase cases[] = {
        {"0", 0},   {" 16777215 ", 16777215}, {"16777216", std::nullopt}, {"-1", std::nullopt},
        {"2.5", 2}, {"ERR", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Numbers::word24(c.text), c.value) << c.text;
}

TEST(Numbers, Strict32) {
    const StrictCase cases[] = {
        {"1000", 1000},
        {"  1000.5  ", 1000},
        {"1001.5", 1002},
        {"-0", 0},
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {"-3.5", -4},
        {"+7", 7},
        {"0.5", 0},
        {"0.51", 1},
        {".5", 0},
        {"7.", 7},
        {"2.50000000000000000001", 3},
        {"\t12\t", 12},
        {"2147483647", kMax32},
        {"-2147483648", kMin32},
        {"2147483647.4", kMax32},
        {"2147483647.5", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1 000", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"--5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Numbers::strict32(QString::fromLatin1(c.text)), c.value) << '"' << c.text << '"';
    }
}

// A number outside 16 bits gives no value instead of wrapping round to a wrong one.
TEST(Numbers, Strict16KeepsTheNarrowRange) {
    EXPECT_EQ(Numbers::strict16("32767"), int16_t{32767});
    EXPECT_EQ(Numbers::strict16("-32768"), int16_t{-32768});
    EXPECT_EQ(Numbers::strict16("32767.5"), std::nullopt);  // rounds to even: 32768
    EXPECT_EQ(Numbers::strict16("32768"), std::nullopt);
    EXPECT_EQ(Numbers::strict16("8"), int16_t{8});
    EXPECT_EQ(Numbers::strict16("OK"), std::nullopt);
}

// Reads as much of a number as the text starts with and ignores the rest. Blanks are skipped even
// between digits, so "1 2 3" is 123, and an exponent counts: "25e-1" is 2.5 and rounds to 2,
// "35e-1" is 3.5 and rounds to 4. Text that starts with no number gives 0, not an empty value;
// here only a number too large for 32 bits gives none. The exponent in 1e999999999999 does not
// itself fit in 32 bits and must still end in a plain refusal.
TEST(Numbers, Lenient) {
    const StrictCase cases[] = {
        {"1234", 1234},
        {"  -12abc", -12},
        {"abc", 0},
        {"2.5", 2},
        {"3.5", 4},
        {"00123", 123},
        {"12.5", 12},
        {"13.5", 14},
        {"", 0},
        {"-", 0},
        {"1 2 3", 123},
        {"1\t2\n3x", 123},
        {"1e3", 1000},
        {"1.5E1", 15},
        {"12e", 12},
        {"25e-1", 2},
        {"35e-1", 4},
        {"1e-9", 0},
        {"- 5", -5},
        {"+5", 5},
        {"2147483647", kMax32},
        {"-2147483648", kMin32},
        {"2147483648", std::nullopt},
        {"1e10", std::nullopt},
        {"1e999999999999", std::nullopt},
        {"ERR 5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Numbers::lenient(QString::fromLatin1(c.text)), c.value) << '"' << c.text << '"';
    }
}

TEST(Numbers, WrittenAsCommandsCarryThem) {
    EXPECT_EQ(Numbers::toText(0), "0");
    EXPECT_EQ(Numbers::toText(-1000), "-1000");
    // The smallest value has no positive counterpart in 32 bits, so code that negates first and
    // then writes the digits would break here.
    EXPECT_EQ(Numbers::toText(kMin32), "-2147483648");
}

// For operands from 0 to 2^24 - 1 the results equal those of & and |. For example 197 is 128 + 64
// + 4 + 1, so it already holds 128 and the OR leaves it at 197.
TEST(BitOperations, AgreeWithBitwiseInsideTwentyFourBits) {
    const struct {
        int32_t a, b, andResult, orResult;
    } cases[] = {
        {5, 3, 1, 7},
        {255, 64, 64, 255},
        {0, 255, 0, 255},
        {2, 1, 0, 3},
        {3, 2, 2, 3},
        {3, 1, 1, 3},
        {(1 << 24) - 1, 0, 0, (1 << 24) - 1},
        {197, 128, 128, 197},
        {56, 8, 8, 56},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitAnd24(c.a, c.b), c.andResult) << c.a << " & " << c.b;
        EXPECT_EQ(BitOr24(c.a, c.b), c.orResult) << c.a << " | " << c.b;
    }
}

// Outside that range the results differ from the built-in operators, and these values pin the
// difference down. A plain & would give 1 for -1 and 1, where 0 is expected, so the functions
// cannot simply be replaced by operators.
TEST(BitOperations, OutsideTwentyFourBitsFollowTheDivision) {
    EXPECT_EQ(BitAnd24(-1, 1), 0);
    EXPECT_EQ(BitOr24(-1, 1), 1);
    EXPECT_EQ(BitAnd24((1 << 24) + 5, 7), 5);
    // 3 * 2^23 has bits 23 and 24 set, so a plain & would give 8388608 here.
    EXPECT_EQ(BitAnd24(3 * (1 << 23), 1 << 23), 0);
    EXPECT_EQ(BitAnd24(1 << 24, 1 << 24), 0);
    // The first pass drops everything from bit 23 up; bits 0 to 22 still count.
    EXPECT_EQ(BitAnd24(kMax32, kMax32), (1 << 23) - 1);
    // A plain | of these two would give -1.
    EXPECT_EQ(BitOr24(kMin32, kMax32), (1 << 23) - 1);
    EXPECT_EQ(BitAnd24(kMin32, kMin32), 0);
}

TEST(CommandSet, JoinsVerbAndNumber) {
    using namespace CommandSet;
    EXPECT_EQ(moveTo(1000), "X1000");
    EXPECT_EQ(moveTo(0), "X0");
    EXPECT_EQ(moveBy(false, 1000), "-1000");
    // The sign in front is the direction and the number keeps its own sign after it, so two signs
    // can stand side by side.
    EXPECT_EQ(moveBy(true, -5), "+-5");
    EXPECT_EQ(moveBy(false, -250), "--250");
    EXPECT_EQ(moveByToHome(true, 10), ">10");
    EXPECT_EQ(moveByToHome(false, 10), "<10");
    using device::named;
    // The polarity command has a blank after the equals sign and the other settings have none. The
    // text must match exactly.
    EXPECT_EQ(set(named("polarity"), 2), "POL= 2");
    EXPECT_EQ(set(named("highSpeed"), 1000), "HSPD=1000");
    EXPECT_EQ(set(named("lowSpeed"), -3), "LSPD=-3");
    EXPECT_EQ(set(named("accel"), 1), "ACC=1");
    EXPECT_EQ(set(named("current"), 800), "CUR=800");
    EXPECT_EQ(set(named("idleCurrent"), 0), "ACR=0");
    EXPECT_EQ(set(named("microstep"), 8), "MX=8");
    EXPECT_EQ(set(named("power"), 0), "EO=0");
    // Text settings go out as typed, with the blanks at both ends kept.
    EXPECT_EQ(setText(named("deviceNumber"), " 7 "), "DN= 7 ");
    EXPECT_EQ(setPosition(-250), "PX=-250");
    EXPECT_EQ(jog(true), "J+");
    EXPECT_EQ(home(false), "H-");
}

// Direction and limit polarity share the one POL word, so changing either means writing the whole
// word back. withBit takes the current word, sets or clears the setting's own bit and returns the
// finished command: clearing direction (1) in 3 leaves 2.
TEST(CommandSet, PolarityChangesOneBitAndKeepsTheRest) {
    using CommandSet::withBit;
    const device::Setting& direction = device::named("direction");
    const device::Setting& limit = device::named("limitPolarity");
    EXPECT_EQ(withBit(direction, 0, true), "POL= 1");
    EXPECT_EQ(withBit(direction, 3, false), "POL= 2");
    EXPECT_EQ(withBit(limit, 3, true), "POL= 3");                // already set: unchanged
    // 0x800006 is 8388614; clearing the limit bit (2) gives 8388612, with bit 23 intact.
    EXPECT_EQ(withBit(limit, 0x800006, false), "POL= 8388612");  // high bits go back as they were
    EXPECT_EQ(withBit(direction, 16777215, false), "POL= 16777214");
}

// The two letters must stand next to each other, anywhere in the name; a blank or a hyphen between
// them is enough to fail.
TEST(Product, ZRInAnyCase) {
    for (const char* yes : {"Travenold ZR-1", "zr mini", "aZrb", "ZR"}) {
        EXPECT_TRUE(IsZRProduct(yes)) << yes;
    }
    for (const char* no : {"QX-9", "Z R", "", "Z-R"}) EXPECT_FALSE(IsZRProduct(no)) << no;
}

// The same reply is read in two ways. The display takes whatever number it can find, while a
// decision needs a reply that is a number throughout. "BUSY" shows why: it displays as 0, and 0 is
// the word for IDLE, so acting on the display value would take an unreadable reply for a motor at
// rest.
TEST(StatusWord, ReadForDisplayAndForDecisions) {
    struct Case {
        const char* reply;
        std::optional<int32_t> display, decision;
    };
    const Case cases[] = {
        {"3", 3, 3},
        {" 128 ", 128, 128},
        {"BUSY", 0, std::nullopt},
        {"12abc", 12, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusWord::forDisplay(c.reply), c.display) << c.reply;
        EXPECT_EQ(StatusWord::read(c.reply), c.decision) << c.reply;
    }
}

TEST(StatusWord, StateByPrecedenceAndInputs) {
    using namespace StatusWord;
    // When several bits are set, the most serious one names the state: 197 holds 128, 64, 4 and 1,
    // and 128 wins. Among the motion bits 4 outranks 2, and 2 outranks 1. The word 56 holds only
    // the home and limit inputs, which do not affect the state.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "IDLE"},       {1, "CONSTANT"},      {3, "ACCEL"}, {7, "DECEL"},
        {197, "+LIM ERR"}, {64 + 4, "-LIM ERR"}, {56, "IDLE"}, {-1, "IDLE"},
    };
    for (const auto& [word, text] : cases) EXPECT_EQ(stateText(word), text) << word;
    EXPECT_TRUE(has(56, kHome) && has(56, kMinusLimit) && has(56, kPlusLimit));
    EXPECT_FALSE(has(7, kHome));
    EXPECT_TRUE(hasAny(64, kLimitErrors) && hasAny(128 + 1, kLimitErrors));
    // 56 + 7 is 63, every bit below the two limit errors.
    EXPECT_FALSE(hasAny(56 + 7, kLimitErrors));
}

TEST(Quote, AsTypedAndCutAtFortyCharacters) {
    // Exactly 40 characters. The leading %1 would be replaced if the text were ever used as a
    // pattern for QString::arg, so it proves that typed text passes through unchanged.
    const QString forty = QStringLiteral("%1") + QString(38, u'x');
    EXPECT_EQ(quoted(QString()), "\"\"");
    EXPECT_EQ(quoted(QStringLiteral("%1 %2")), "\"%1 %2\"");
    EXPECT_EQ(quoted(forty), u'"' + forty + u'"');
    // Past 40 characters the ellipsis goes inside the quotes, and the full length follows outside
    // them.
    EXPECT_EQ(quoted(forty + QStringLiteral("yz")),
              u'"' + forty + QStringLiteral("\u2026\" (42 characters)"));
}

// The panel shows a sentence of its own, zrctl a clause after its name: the same facts in both.
TEST(Unsendable, SaysWhyInEachWording) {
    const QString typed = QStringLiteral("%1") + QString(70, u'x');
    const QString cut = u'"' + typed.left(40) + QStringLiteral("\u2026\" (72 characters)");
    const struct {
        QString command, what, taker;
        // Number of leading characters in the command that the user did not type. They are left
        // out of the quoted text and taken off the limit: with "DN=" the field takes 64 - 3 = 61
        // characters.
        qsizetype prefix;
        QString clause, sentence;
    } cases[] = {
        {QString(64, u'A'), "the command", "the controller", 0, {}, {}},
        {QStringLiteral("DN=") + QString(61, u'9'), "The device number", "the field", 3, {}, {}},
        {typed, "the command", "the controller", 0,
         "the command " + cut + " is too long: the controller takes at most 64 characters",
         "The command " + cut +
             " is too long: the controller takes at most 64 characters. Nothing was sent."},
        {QStringLiteral("DN=") + typed, "The device number", "the field", 3,
         "The device number " + cut + " is too long: the field takes at most 61 characters",
         "The device number " + cut +
             " is too long: the field takes at most 61 characters. Nothing was sent."},
        {QStringLiteral("DN=N\u00BA 5\u0101"), "the device number", "the field", 3,
         "the character \"\u0101\" cannot be sent to the controller",
         "The character \"\u0101\" cannot be sent to the controller. Nothing was sent."},
    };
    // An empty reason means the command can be sent, as in the two cases of exactly 64 characters.
    // The sentence form capitalises the first letter and adds that nothing was sent; the clause
    // keeps the wording it was given.
    for (const auto& c : cases) {
        EXPECT_EQ(unsendableReason(c.command, c.what, c.taker, c.prefix, Wording::Clause), c.clause)
            << c.command.toStdString();
        EXPECT_EQ(unsendableReason(c.command, c.what, c.taker, c.prefix, Wording::Sentence),
                  c.sentence)
            << c.command.toStdString();
    }
}

class Exchange : public ::testing::Test {
  protected:
    RecordingHost host;
    FakeLibrary fake;
    // The handle lives outside the fixture, so it is set before each test. The value 42 only has
    // to be recognisable when the fake library reports it back.
    void SetUp() override { DeviceHandle = 42; }
};

TEST_F(Exchange, FramesTheCommandIn64Bytes) {
    QString reply = "untouched";
    const QString full(64, u'A');
    EXPECT_EQ(SendCommand(full, reply), 1);
    ASSERT_EQ(fake.frames.size(), 1u);
    EXPECT_EQ(fake.frames[0], QByteArray(64, 'A'));  // whole, no terminating zero
    EXPECT_EQ(fake.sendHandles[0], 42);

    EXPECT_EQ(SendCommand("PX", reply), 1);
    // A shorter command is filled with zero bytes to the full 64: 2 characters and 62 zeros.
    EXPECT_EQ(fake.frames[1], QByteArray("PX") + QByteArray(62, '\0'));
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(LastResult, 1);
}

TEST_F(Exchange, RefusesWhatCannotGoOutWithoutTraffic) {
    for (const QString& command :
         {QString(65, u'A'), QStringLiteral("X\u0101"), QStringLiteral("caf\U0001F600")}) {
        QString reply = "untouched";
        EXPECT_EQ(SendCommand(command, reply), -1) << command.toStdString();
        // A refused command leaves the caller's reply as it was, unlike a lost reply, which
        // empties it.
        EXPECT_EQ(reply, "untouched");
    }
    EXPECT_TRUE(fake.frames.empty());
    // "a" with a macron is in neither Latin-1 nor code page 1252, whose best fit would send "a".
    // Latin-1 characters have one byte each and do go out.
    QString reply;
    EXPECT_EQ(SendCommand(QStringLiteral("\u00B5"), reply), 1);
    EXPECT_EQ(fake.frames.at(0).at(0), '\xB5');
}

TEST_F(Exchange, CutsTheReplyAtItsFirstZeroByte) {
    // A reply that fills all 64 bytes has no zero to stop at and is taken whole. Bytes are read as
    // Latin-1, so 0xB0 becomes the degree sign. Its literal is split because C is a hex digit and
    // would otherwise join the escape.
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {QByteArray(64, 'Z'), QString(64, u'Z')},
        {QByteArray("OK\0X", 4), "OK"},
        {QByteArray("\xB0"
                    "C",
                    2),
         QStringLiteral("\u00B0C")},
    };
    for (const auto& c : cases) {
        fake.replies["Q"] = c.bytes;
        QString reply;
        EXPECT_EQ(SendCommand("Q", reply), 1);
        EXPECT_EQ(reply, c.text);
    }
    EXPECT_TRUE(host.messages.isEmpty());
}

// A lost reply is said, not acted on: the link neither tells the user nor closes the controller
// nor ends the program. That is the calling program's to decide (panel_test, cli_test).
TEST_F(Exchange, NoReplyIsReturnedToTheCaller) {
    // Silence comes in two forms: no reply at all, and one whose first byte is zero. The second is
    // empty once cut at the zero, so it counts as lost too, whatever follows.
    for (const std::optional<QByteArray>& silence :
         {std::optional<QByteArray>{}, std::optional<QByteArray>(QByteArray("\0X", 2))}) {
        RecordingHost h;
        fake.calls.clear();
        fake.replies["TMP"] = silence;
        QString reply = "untouched";
        EXPECT_EQ(SendCommand("TMP", reply), kLostReply);
        EXPECT_EQ(reply, "");
        EXPECT_TRUE(h.messages.isEmpty());
        // Exactly one exchange: a lost reply is not retried.
        EXPECT_EQ(fake.calls, (QStringList{"SendRecv TMP"}));
        EXPECT_FALSE(h.exitStatus);
    }
}

TEST(ByteArrayToString, StopsAtZeroOrAfter256Characters) {
    // One byte longer than the 256-character limit, so the last check, with no zero anywhere,
    // shows that the limit ends the text and not the buffer.
    QByteArray buffer(257, '\0');
    EXPECT_EQ(ByteArrayToString(buffer), "");
    buffer.replace(0, 5, QByteArray("ZR-1\0", 5));
    EXPECT_EQ(ByteArrayToString(buffer), "ZR-1");
    buffer.fill('Q', 257);
    EXPECT_EQ(ByteArrayToString(buffer), QString(256, u'Q'));
}

TEST(Binding, NamesTheLibraryAndTheLoadersReason) {
    TravenoldCom::Api api;
    QString error;
#if defined(_WIN32)
    // 126 is the Windows error code for a module that could not be found.
    const char* missingReason = "(126)";
    const char* notOurs = "kernel32.dll";
#else
    const char* missingReason = "cannot open shared object file";
    const char* notOurs = "libc.so.6";
#endif
    EXPECT_FALSE(TravenoldCom::load("libTravenoldComMissing.so", api, error));
    EXPECT_TRUE(error.contains("libTravenoldComMissing.so")) << error.toStdString();
    EXPECT_TRUE(error.contains(missingReason)) << error.toStdString();

    // A library that is there but is not ours lacks the functions.
    EXPECT_FALSE(TravenoldCom::load(notOurs, api, error));
    EXPECT_TRUE(error.contains("fnTravenoldComGetNumDevices")) << error.toStdString();
    // After a failed load the function pointers must not look usable.
    EXPECT_EQ(api.fnTravenoldComOpen, nullptr);
}

// The first call finds the library missing: it and every call after it report failure and
// write nothing, and the binding says why for the program to tell (select_test shows it told).
TEST(Binding, AMissingLibraryFailsEveryCallAndSaysWhy) {
    RecordingHost host;
    // Choosing a library only records the name; loading waits for the first call, so there is no
    // error yet.
    TravenoldCom::useLibrary("libTravenoldComMissing.so");
    EXPECT_TRUE(TravenoldCom::loadError().isEmpty());
    // A value no real count could have, so any write by the failed call would show.
    int32_t count = -7;
    EXPECT_EQ(TravenoldCom::GetNumDevices(&count), 0);
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(TravenoldCom::loadError().contains("libTravenoldComMissing.so"))
        << TravenoldCom::loadError().toStdString();
    int32_t handle = -7;
    EXPECT_EQ(TravenoldCom::Open(0, &handle), 0);
    EXPECT_EQ(handle, -7);
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_FALSE(host.exitStatus);
    // The chosen library outlasts this test, so the usual name is put back for the tests that
    // follow. Choosing a library also clears the earlier error.
    TravenoldCom::useLibrary(TRAVENOLDCOM_LIBRARY_NAME);
    EXPECT_TRUE(TravenoldCom::loadError().isEmpty());
}

}  // namespace
