#include "modTravenoldDC.h"

#include <array>

#include "CodePage.h"
#include "TravenoldComBinding.h"

int32_t DeviceHandle = 1;
int16_t LastResult = 0;

CommandProblem checkCommand(const QString& command) {
    CommandProblem problem;
    // Encoding is tested first, so a text that is both too long and unencodable counts as
    // Unencodable.
    if (!CodePage::encode(command, &problem.character)) {
        problem.kind = CommandProblem::Unencodable;
    } else if (command.size() > kMaxCommandLength) {
        problem.kind = CommandProblem::TooLong;
    }
    return problem;
}

int16_t SendCommand(const QString& command, QString& reply) {
    const auto bytes = CodePage::encode(command);
    if (!bytes || bytes->size() > kMaxCommandLength) return kNotSent;

    std::array<char, kMaxCommandLength> commandBuffer{};
    std::array<char, kMaxCommandLength> replyBuffer{};
    std::copy(bytes->begin(), bytes->end(), commandBuffer.begin());

    LastResult = static_cast<int16_t>(TravenoldCom::SendRecv(DeviceHandle, commandBuffer.data(),
                                                             kMaxCommandLength, kMaxCommandLength,
                                                             replyBuffer.data()));

    qsizetype length = 0;
    while (length < kMaxCommandLength && replyBuffer[static_cast<size_t>(length)] != 0) ++length;
    reply = CodePage::decode(replyBuffer.data(), length);
    return reply.isEmpty() ? kLostReply : kReplied;
}

QString ByteArrayToString(const QByteArray& buffer) {
    qsizetype length = 0;
    while (length < buffer.size() && length < 256 && buffer[length] != 0) ++length;
    return CodePage::decode(buffer.constData(), length);
}

namespace {

// The results are those of the loop the controller's tools use: for bit positions 23 down to 0,
// it divides what is left of each operand by 2^n (truncating toward zero), takes the quotient's
// worth away, and counts the position for that operand only where the quotient is exactly 1.
// What it counts of one operand depends on that operand alone, so AND and OR are the processor's
// own over what each operand counts, which is:
// - from 0 to 2^24 - 1, every bit: what is left before position n is below 2^(n+1), so each
//   quotient is that bit of the operand;
// - from 2^24 up, bits 0 to 22: the first quotient is 2 or more, so bit 23 does not count, and
//   what is left is the operand's bits 0 to 22, counted as above;
// - below 0, none: each quotient is 0 or less, what is left staying between -2^n and 0.
// fuzz/fuzz_bits.cpp holds the loop and compares the two.
int32_t counted24(int32_t x) {
    if (x < 0) return 0;
    return x < (int32_t{1} << 24) ? x : x & ((int32_t{1} << 23) - 1);
}

}  // namespace

int32_t BitAnd24(int32_t a, int32_t b) { return counted24(a) & counted24(b); }

int32_t BitOr24(int32_t a, int32_t b) { return counted24(a) | counted24(b); }

bool IsZRProduct(const QString& productText) {
    return productText.toUpper().contains(QStringLiteral("ZR"));
}
