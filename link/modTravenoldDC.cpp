#include "modTravenoldDC.h"

#include <array>

#include "CodePage.h"
#include "TravenoldComBinding.h"

int32_t DeviceHandle = 1;
int16_t LastResult = 0;

CommandProblem checkCommand(const QString& command) {
    CommandProblem problem;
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

template <typename Combine>
int32_t bitOp24(int32_t a, int32_t b, Combine combine) {
    int32_t result = 0;
    int32_t ra = a;
    int32_t rb = b;
    for (int n = 23; n >= 0; --n) {
        const int32_t p = int32_t{1} << n;
        const int32_t qa = ra / p;  // truncates toward zero, as the controller's tools do
        ra -= p * qa;
        const int32_t qb = rb / p;
        rb -= p * qb;
        if (combine(qa == 1, qb == 1)) result += p;
    }
    return result;
}

}  // namespace

int32_t BitAnd24(int32_t a, int32_t b) {
    return bitOp24(a, b, [](bool x, bool y) { return x && y; });
}

int32_t BitOr24(int32_t a, int32_t b) {
    return bitOp24(a, b, [](bool x, bool y) { return x || y; });
}

bool IsZRProduct(const QString& productText) {
    return productText.toUpper().contains(QStringLiteral("ZR"));
}
