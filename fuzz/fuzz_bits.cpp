// BitAnd24 and BitOr24 against a direct statement of what their loop computes: a negative operand
// counts no bit; an operand from 2^24 up loses bit 23 and everything above it (its first quotient
// is 2 or more); below that the operators are the processor's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Check.h"
#include "link/modTravenoldDC.h"

namespace {

int32_t counted(int32_t x) {
    if (x < 0) return 0;
    if (x >= (1 << 24)) return x % (1 << 23);
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size != 8) return -1;
    int32_t a = 0;
    int32_t b = 0;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + 4, 4);
    const int32_t both = BitAnd24(a, b);
    const int32_t either = BitOr24(a, b);
    CHECK(both == (counted(a) & counted(b)) && either == (counted(a) | counted(b)));
    CHECK(both >= 0 && both < (1 << 24) && either >= 0 && either < (1 << 24));
    // Within 0 .. 2^24 - 1 they are exactly the bitwise operators, both ways round.
    CHECK(BitAnd24(b, a) == both && BitOr24(b, a) == either);
    return 0;
}
