#include "FakeLibrary.h"

#include <cstring>

FakeLibrary* FakeLibrary::current = nullptr;

namespace {

// Valid only while a FakeLibrary exists, since the pointer is dereferenced unchecked.
FakeLibrary& fake() { return *FakeLibrary::current; }

int32_t getNumDevices(int32_t* count) {
    fake().calls << QStringLiteral("GetNumDevices");
    *count = static_cast<int32_t>(fake().products.size());
    return fake().countResult;
}

int32_t getProductString(int32_t index, char* buffer, int32_t options) {
    fake().calls << QStringLiteral("GetProductString %1 %2").arg(index).arg(options);
    const auto i = static_cast<size_t>(index);
    if (i >= fake().products.size() || (i < fake().productFails.size() && fake().productFails[i])) {
        return 0;
    }
    if (i < fake().productWritesNothing.size() && fake().productWritesNothing[i]) return 1;
    // As the library does: at most the buffer's 257 bytes, zero-terminated when shorter.
    const QByteArray& p = fake().products[i];
    const qsizetype n = std::min<qsizetype>(p.size(), 257);
    std::memcpy(buffer, p.constData(), static_cast<size_t>(n));
    if (n < 257) buffer[n] = '\0';
    return 1;
}

int32_t setTimeouts(int32_t readTimeout, int32_t writeTimeout) {
    fake().calls << QStringLiteral("SetTimeouts %1 %2").arg(readTimeout).arg(writeTimeout);
    return 1;
}

int32_t openDevice(int32_t index, int32_t* handle) {
    // Logged before the assignment below, so the entry shows the handle value the caller passed
    // in.
    fake().calls << QStringLiteral("Open %1 %2").arg(index).arg(*handle);
    if (fake().openResult != 0) *handle = fake().handle;
    return fake().openResult;
}

int32_t sendRecv(int32_t handle, char* command, int32_t commandLength, int32_t replyLength,
                 char* reply) {
    FakeLibrary& f = fake();
    const QByteArray frame(command, commandLength);
    f.frames.push_back(frame);
    f.sendHandles.push_back(handle);
    // Never past the frame the caller sent, however short it was.
    const QString text = QString::fromLatin1(
        frame.constData(), qstrnlen(frame.constData(), std::min<qsizetype>(frame.size(), 64)));
    f.sent << text;
    f.calls << QStringLiteral("SendRecv ") + text;
    std::optional<QByteArray> answer;
    if (auto it = f.replies.find(text); it != f.replies.end()) {
        answer = it->second;
    } else if (f.fallback) {
        answer = f.fallback(text);
    } else {
        answer = QByteArray("OK");
    }
    if (answer) {
        const auto n = std::min<qsizetype>(answer->size(), replyLength);
        std::memcpy(reply, answer->constData(), static_cast<size_t>(n));
        if (n < replyLength) reply[n] = '\0';
    }
    return 1;
}

int32_t closeDevice(int32_t handle) {
    fake().calls << QStringLiteral("Close %1").arg(handle);
    return 1;
}

}  // namespace

FakeLibrary::FakeLibrary() {
    current = this;
    api_.fnTravenoldComGetNumDevices = &getNumDevices;
    api_.fnTravenoldComGetProductString = &getProductString;
    api_.fnTravenoldComSetTimeouts = &setTimeouts;
    api_.fnTravenoldComOpen = &openDevice;
    api_.fnTravenoldComSendRecv = &sendRecv;
    api_.fnTravenoldComClose = &closeDevice;
    TravenoldCom::install(&api_);
}

FakeLibrary::~FakeLibrary() {
    // Uninstalled first, because the table lives in this object and its functions need current.
    TravenoldCom::install(nullptr);
    current = nullptr;
}

void FakeLibrary::answerAsPlainController() {
    replies = {{"ID", "ZR-7"}, {"VER", "V2.01"}, {"DN", "03"},     {"MX", "1"},     {"POL", "1"},
               {"EO", "1"},    {"HSPD", "1000"}, {"LSPD", "1000"}, {"ACC", "1000"}, {"CUR", "800"},
               {"ACR", "100"}, {"CCR", "0"},     {"PX", "0"},      {"MST", "0"}};
}

QStringList FakeLibrary::take() {
    // sent keeps the full history; taken_ marks how much was handed out. With 3 taken and 5 sent,
    // this returns the last 2.
    QStringList fresh = sent.mid(taken_);
    taken_ = sent.size();
    return fresh;
}
