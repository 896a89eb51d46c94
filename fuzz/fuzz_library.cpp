// The stand-in library's six C functions called in arbitrary order with arbitrary arguments:
// null pointers, any index, handle and length. Every buffer is allocated at exactly the size the
// call allows the library to touch, so any read or write beyond it is an AddressSanitizer
// report; a failing call must leave what it was given untouched. The trace is on, written to
// nowhere: its lines are made from the same buffers, and must keep within them too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Check.h"
#include "include/TravenoldCom.h"

namespace {

// Reads the input a piece at a time; zeros once it runs out.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t word() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | byte();
        return static_cast<int32_t>(v);
    }
    // Mostly small values near the interesting ones, sometimes any 32-bit value.
    int32_t small(int32_t base) {
        const uint8_t b = byte();
        return b >= 0xF0 ? word() : base + static_cast<int8_t>(b) % 4;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A set-up of our own, and a fresh state folder, in a temporary folder of their own: made
    // new under a random name where the system keeps temporary files ($TMPDIR or its default).
    static std::string folder =
        (std::filesystem::temp_directory_path() / "travenoldcom-fuzz-XXXXXX").string();
    CHECK(mkdtemp(folder.data()) != nullptr);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    const std::string setup = std::string(folder) + "/setup.json";
    const std::string json = R"({"devices": [
        {"virtualClockStepUs": 1000, "faults": {"noReplyTo": ["TMP"], "unterminatedTo": ["ID"],
                                                "garbageTo": {"VER": ""}}},
        {"virtualClockStepUs": 1000, "failOpen": false}]})";
    FILE* f = std::fopen(setup.c_str(), "w");
    CHECK(f != nullptr);
    std::fputs(json.c_str(), f);
    std::fclose(f);
    setenv("TRAVENOLDCOM_SIM", setup.c_str(), 1);
    const std::string state = std::string(folder) + "/state";
    setenv("TRAVENOLDCOM_STATE", state.c_str(), 1);
    setenv("TRAVENOLDCOM_TRACE", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return -1;
    Input in{data, size};
    int calls = 0;
    while (in.more() && calls++ < 64) {
        const uint8_t op = in.byte();
        const bool null = (op & 0x80) != 0;
        switch (op % 6) {
            case 0: {
                int32_t count = -7;
                const int32_t r = fnTravenoldComGetNumDevices(null ? nullptr : &count);
                CHECK(r == 0 || r == 1);
                CHECK(r == 1 ? count == 2 : count == -7);
                break;
            }
            case 1: {
                std::vector<char> buffer(TRAVENOLDCOM_PRODUCT_BUFFER_SIZE, 'x');
                const int32_t r = fnTravenoldComGetProductString(
                    in.small(0), null ? nullptr : buffer.data(), in.small(0));
                CHECK(r == 0 || r == 1);
                if (r == 1) {
                    CHECK(std::memchr(buffer.data(), 0, buffer.size()) != nullptr);
                } else {
                    CHECK(buffer == std::vector<char>(buffer.size(), 'x'));
                }
                break;
            }
            case 2:
                CHECK(fnTravenoldComSetTimeouts(in.word(), in.word()) == 1);
                break;
            case 3: {
                int32_t handle = -7;
                const int32_t r = fnTravenoldComOpen(in.small(0), null ? nullptr : &handle);
                CHECK(r == 0 || r == 1);
                CHECK(r == 1 ? handle != -7 : handle == -7);
                break;
            }
            case 4: {
                const int32_t handle = in.small(100);
                const int32_t commandLength = in.small(64);
                const int32_t replyLength = in.small(64);
                // The command's bytes: as many as it says, up to the next zero in the input.
                std::vector<char> command(commandLength > 0 && commandLength <= 64
                                              ? static_cast<size_t>(commandLength)
                                              : 1,
                                          '\0');
                for (char& c : command) {
                    const uint8_t b = in.byte();
                    if (b == 0) break;
                    c = static_cast<char>(b);
                }
                const size_t room =
                    replyLength <= 0 ? 1 : static_cast<size_t>(replyLength > 64 ? 64 : replyLength);
                std::vector<char> reply(room, 'x');
                const int32_t r = fnTravenoldComSendRecv(
                    handle, (op & 0x40) ? nullptr : command.data(), commandLength, replyLength,
                    null ? nullptr : reply.data());
                CHECK(r == 0 || r == 1);
                if (r == 0) CHECK(reply == std::vector<char>(room, 'x'));
                break;
            }
            case 5: {
                const int32_t r = fnTravenoldComClose(in.small(100));
                CHECK(r == 0 || r == 1);
                break;
            }
        }
    }
    // Each input starts from closed controllers.
    fnTravenoldComClose(100);
    fnTravenoldComClose(101);
    return 0;
}
