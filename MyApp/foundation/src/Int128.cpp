#include "foundation/Int128.h"

namespace {

using u128 = unsigned __int128;

uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

tagINT128 Make(u128 magnitude, bool negative)
{
    tagINT128 r;
    r.high = static_cast<uint64_t>(magnitude >> 64);
    r.low = static_cast<uint64_t>(magnitude);
    r.negative = negative && magnitude != 0 ? 1 : 0;
    r.exceeds = (r.high != 0 || (r.low >> 63) != 0) ? 1 : 0;
    return r;
}

} // namespace

tagINT128 Int128Multiply(int64_t a, int64_t b)
{
    const u128 m = static_cast<u128>(Magnitude(a)) * Magnitude(b);
    return Make(m, (a < 0) != (b < 0));
}

tagINT128 Int128Divide(const tagINT128& value, int64_t divisor)
{
    const u128 m = (static_cast<u128>(value.high) << 64) | value.low;
    if (divisor == 0) return Make(~static_cast<u128>(0), value.negative != 0);
    return Make(m / Magnitude(divisor), (value.negative != 0) != (divisor < 0));
}
