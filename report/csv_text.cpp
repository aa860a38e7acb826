// The text of the CSV rows, put together without stdio: a frame's thousands
// of rows are formatted on the threads of the pool, and a field costs a few
// divisions by 100 instead of a pass through printf's format.
#include <cstdint>
#include <cstring>

#include "report/report.h"

// "00", "01", ..., "99": two digits a division.
static constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value in decimal at out and returns the end: 32-bit arithmetic,
// the digits counted first so that they are written in place, two a step.
[[gnu::always_inline]] static inline char *put_unsigned32(char *out, std::uint32_t value)
{
    const int digits = value < 10           ? 1
                       : value < 100        ? 2
                       : value < 1000       ? 3
                       : value < 10000      ? 4
                       : value < 100000     ? 5
                       : value < 1000000    ? 6
                       : value < 10000000   ? 7
                       : value < 100000000  ? 8
                       : value < 1000000000 ? 9
                                            : 10;
    char *const end = out + digits;
    char *p = end;
    while (value >= 100) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    return end;
}

// Writes the nine digits of value, below 10^9, zeros first, and returns the end.
[[gnu::always_inline]] static inline char *put_nine_digits(char *out, std::uint32_t value)
{
    for (int k = 8; k >= 0; k--) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + 9;
}

// The same as put_unsigned32 for any magnitude: groups of nine digits by
// 64-bit division beyond 32 bits (at most 20 digits, so three groups).
[[gnu::always_inline]] static inline char *put_unsigned64(char *out, std::uint64_t value)
{
    if (value <= 0xffffffffu)
        return put_unsigned32(out, static_cast<std::uint32_t>(value));
    constexpr std::uint64_t group = 1000000000;
    const auto low = static_cast<std::uint32_t>(value % group);
    const std::uint64_t high = value / group;
    if (high < group) {
        out = put_unsigned32(out, static_cast<std::uint32_t>(high));
    } else {
        out = put_unsigned32(out, static_cast<std::uint32_t>(high / group));
        out = put_nine_digits(out, static_cast<std::uint32_t>(high % group));
    }
    return put_nine_digits(out, low);
}

char *put_decimal(char *out, std::int64_t value)
{
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    return put_unsigned64(out, magnitude);
}

// put_decimal for the 32-bit fields of a row.
[[gnu::always_inline]] static inline char *put_int(char *out, std::int32_t value)
{
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    return put_unsigned32(out, magnitude);
}

char *put_quarters(char *out, std::int64_t quarters)
{
    std::uint64_t magnitude = static_cast<std::uint64_t>(quarters);
    if (quarters < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    out = put_unsigned64(out, magnitude / 4);
    static const char fractions[4][4] = {"", ".25", ".5", ".75"};
    const std::size_t length[4] = {0, 3, 2, 3};
    std::memcpy(out, fractions[magnitude % 4], length[magnitude % 4]);
    return out + length[magnitude % 4];
}

char *put_csv_row(char *out, std::int32_t frame, int row, int col, int ref_row, int ref_col, std::int32_t dy,
                  std::int32_t dx, int unit, int sad, std::int64_t ssd)
{
    out = put_int(out, frame);
    *out++ = ',';
    out = put_int(out, row);
    *out++ = ',';
    out = put_int(out, col);
    *out++ = ',';
    out = put_int(out, ref_row);
    *out++ = ',';
    out = put_int(out, ref_col);
    *out++ = ',';
    out = unit == 4 ? put_quarters(out, dy) : put_int(out, dy);
    *out++ = ',';
    out = unit == 4 ? put_quarters(out, dx) : put_int(out, dx);
    *out++ = ',';
    out = put_int(out, sad);
    *out++ = ',';
    out = put_decimal(out, ssd);
    *out++ = '\n';
    return out;
}
