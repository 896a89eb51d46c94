// The exchange framing: a command of any text goes out in one 64-byte frame (or not at all), and
// whatever 64 bytes come back become the reply up to their first zero byte, or the no-reply
// path: one message, one Close, the end of the program. ByteArrayToString reads any buffer up to
// its first zero byte and never past 256 characters.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Check.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"

namespace {

struct Exchange {
    std::array<char, 64> replyBytes{};
    bool answers = true;  // false: the library leaves the reply buffer alone
    int sends = 0;
    int closes = 0;
    std::array<char, 64> frame{};
} exchange;

int32_t TRAVENOLDCOM_CALL sendRecv(int32_t, char* command, int32_t commandLength,
                                   int32_t replyLength, char* reply) {
    CHECK(commandLength == 64 && replyLength == 64);
    ++exchange.sends;
    std::memcpy(exchange.frame.data(), command, 64);
    if (exchange.answers) std::memcpy(reply, exchange.replyBytes.data(), 64);
    return 1;
}

int32_t TRAVENOLDCOM_CALL closeHandle(int32_t) {
    ++exchange.closes;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte of choices, 64 reply bytes, then the command text (any bytes, read as Latin-1 and
    // as UTF-8 so characters without a single-byte code come along too).
    if (size < 65 || size > 65 + 200) return -1;
    static TravenoldCom::Api api = [] {
        TravenoldCom::Api a;
        a.fnTravenoldComSendRecv = sendRecv;
        a.fnTravenoldComClose = closeHandle;
        return a;
    }();
    TravenoldCom::install(&api);

    exchange = Exchange{};
    exchange.answers = (data[0] & 1) == 0;
    std::memcpy(exchange.replyBytes.data(), data + 1, 64);
    const char* rest = reinterpret_cast<const char*>(data + 65);
    const qsizetype restSize = static_cast<qsizetype>(size - 65);
    const QString command =
        (data[0] & 2) ? QString::fromUtf8(rest, restSize) : QString::fromLatin1(rest, restSize);

    const QString before = QStringLiteral("untouched");
    QString reply = before;
    const int16_t result = SendCommand(command, reply);

    bool encodable = true;
    for (QChar c : command) encodable = encodable && c.unicode() <= 0xFF;
    if (!encodable || command.size() > 64) {
        // Nothing goes out and the reply stays as it was.
        CHECK(result == kNotSent && reply == before && exchange.sends == 0);
    } else {
        CHECK(exchange.sends == 1);
        // The frame: the command's bytes, then zeros.
        for (qsizetype i = 0; i < 64; ++i) {
            const char want = i < command.size() ? static_cast<char>(command[i].unicode()) : 0;
            CHECK(exchange.frame[static_cast<size_t>(i)] == want);
        }
        size_t length = 0;
        if (exchange.answers) {
            while (length < 64 && exchange.replyBytes[length] != 0) ++length;
        }
        if (length > 0) {
            CHECK(result == kReplied);
            CHECK(reply.size() == static_cast<qsizetype>(length));
            for (size_t i = 0; i < length; ++i) {
                CHECK(reply[static_cast<qsizetype>(i)].unicode() ==
                      static_cast<unsigned char>(exchange.replyBytes[i]));
            }
        } else {
            // No reply: said so, and nothing more; the caller decides what follows.
            CHECK(result == kLostReply && reply.isEmpty());
        }
        // The link never closes the controller on its own.
        CHECK(exchange.closes == 0);
    }

    // ByteArrayToString on the whole input.
    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = ByteArrayToString(buffer);
    size_t n = 0;
    while (n < size && n < 256 && data[n] != 0) ++n;
    CHECK(text.size() == static_cast<qsizetype>(n));
    for (size_t i = 0; i < n; ++i) CHECK(text[static_cast<qsizetype>(i)].unicode() == data[i]);

    TravenoldCom::install(nullptr);
    return 0;
}
