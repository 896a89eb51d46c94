// BitAnd24 and BitOr24, a closed form, against the loop whose results they are: for bit positions
// 23 down to 0, what is left of each operand divided by 2^n (truncating toward zero, as the
// controller's tools do), the quotient's worth taken away, and a position counted for an operand
// only where its quotient is exactly 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Check.h"
#include "link/modTravenoldDC.h"

namespace {

template <typename Combine>
int32_t loop24(int32_t a, int32_t b, Combine combine) {
    int32_t result = 0;
    int32_t ra = a;
    int32_t rb = b;
    for (int n = 23; n >= 0; --n) {
        const int32_t p = int32_t{1} << n;
        const int32_t qa = ra / p;
        ra -= p * qa;
        const int32_t qb = rb / p;
        rb -= p * qb;
        if (combine(qa == 1, qb == 1)) result += p;
    }
    return result;
}

bool within24(int32_t x) { return x >= 0 && x < (1 << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size != 8) return -1;
    int32_t a = 0;
    int32_t b = 0;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + 4, 4);
    const int32_t both = BitAnd24(a, b);
    const int32_t either = BitOr24(a, b);
    const int32_t loopBoth = loop24(a, b, [](bool x, bool y) { return x && y; });
    const int32_t loopEither = loop24(a, b, [](bool x, bool y) { return x || y; });
    CHECK(both == loopBoth && either == loopEither);
    CHECK(both >= 0 && both < (1 << 24) && either >= 0 && either < (1 << 24));
    CHECK(BitAnd24(b, a) == both && BitOr24(b, a) == either);
    // Within 0 .. 2^24 - 1 they are exactly the bitwise operators.
    if (within24(a) && within24(b)) CHECK(both == (a & b) && either == (a | b));
    return 0;
}
