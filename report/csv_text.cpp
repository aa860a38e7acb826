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

char *put_decimal(char *out, std::int64_t value)
{
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    int digits = 1;
    for (std::uint64_t power = 10; digits < 20 && magnitude >= power; power *= 10)
        digits++;
    char *const end = out + digits;
    char *p = end;
    while (magnitude >= 100) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) {
        p -= 2;
        std::memcpy(p, digit_pairs + 2 * magnitude, 2);
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    return end;
}

char *put_quarters(char *out, std::int64_t quarters)
{
    std::uint64_t magnitude = static_cast<std::uint64_t>(quarters);
    if (quarters < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    // The whole part of a magnitude of 2^63 quarters fits a signed 64 bits.
    out = put_decimal(out, static_cast<std::int64_t>(magnitude / 4));
    static const char fractions[4][4] = {"", ".25", ".5", ".75"};
    const std::size_t length[4] = {0, 3, 2, 3};
    std::memcpy(out, fractions[magnitude % 4], length[magnitude % 4]);
    return out + length[magnitude % 4];
}

char *put_csv_row(char *out, std::int32_t frame, int row, int col, int ref_row, int ref_col, std::int32_t dy,
                  std::int32_t dx, int unit, int sad, std::int64_t ssd)
{
    out = put_decimal(out, frame);
    *out++ = ',';
    out = put_decimal(out, row);
    *out++ = ',';
    out = put_decimal(out, col);
    *out++ = ',';
    out = put_decimal(out, ref_row);
    *out++ = ',';
    out = put_decimal(out, ref_col);
    *out++ = ',';
    out = unit == 4 ? put_quarters(out, dy) : put_decimal(out, dy);
    *out++ = ',';
    out = unit == 4 ? put_quarters(out, dx) : put_decimal(out, dx);
    *out++ = ',';
    out = put_decimal(out, sad);
    *out++ = ',';
    out = put_decimal(out, ssd);
    *out++ = '\n';
    return out;
}
