// The text of the CSV rows against printf's, which wrote them before: every
// number of the edges of its width and of the powers of ten, and seeded
// random numbers of every length, as decimals, as quarter pixels and in
// whole rows of both kinds.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"

namespace {

// xorshift64: the same numbers on every platform.
std::uint64_t next_random(std::uint64_t &state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// The numbers of the edges: 0, the powers of ten and their neighbours, both
// signs, and the ends of the 32- and 64-bit ranges.
std::vector<std::int64_t> edge_values()
{
    std::vector<std::int64_t> values = {0,
                                        std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1,
                                        std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
                                        std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::min() + 1,
                                        std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::max() - 1};
    std::int64_t power = 1;
    for (int k = 0; k <= 18; k++) {
        for (std::int64_t v : {power - 1, power, power + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
        if (k < 18)
            power *= 10;
    }
    return values;
}

// Seeded random numbers of every length: a random 64-bit pattern shifted
// right by 0 to 63 bits, of either sign.
std::vector<std::int64_t> random_values(std::uint64_t seed, int count)
{
    std::vector<std::int64_t> values;
    for (int i = 0; i < count; i++) {
        const std::uint64_t bits = next_random(seed) >> (next_random(seed) % 64);
        values.push_back(next_random(seed) % 2 == 0 ? static_cast<std::int64_t>(bits)
                                                    : -static_cast<std::int64_t>(bits >> 1));
    }
    return values;
}

std::vector<std::int64_t> all_values()
{
    std::vector<std::int64_t> values = edge_values();
    for (std::int64_t v : random_values(12345, 20000))
        values.push_back(v);
    return values;
}

std::string decimal_text(std::int64_t value)
{
    char text[32];
    char *end = put_decimal(text, value);
    return std::string(text, end);
}

TEST(CsvText, DecimalsAreWhatPrintfWrites)
{
    for (std::int64_t v : all_values()) {
        char want[32];
        std::snprintf(want, sizeof want, "%lld", static_cast<long long>(v));
        ASSERT_EQ(decimal_text(v), want) << "value " << v;
    }
}

// Quarter pixels as the report wrote them with printf: the sign, the whole
// part of the magnitude and its fraction.
std::string printf_quarters(std::int64_t quarters)
{
    static const char *const fractions[] = {"", ".25", ".5", ".75"};
    const std::uint64_t magnitude = quarters < 0 ? 0 - static_cast<std::uint64_t>(quarters)
                                                 : static_cast<std::uint64_t>(quarters);
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu%s", quarters < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 4), fractions[magnitude % 4]);
    return text;
}

TEST(CsvText, QuartersAreWhatPrintfWrites)
{
    std::vector<std::int64_t> values = all_values();
    for (std::int64_t q = -9; q <= 9; q++)
        values.push_back(q);
    for (std::int64_t v : values) {
        char text[40];
        char *end = put_quarters(text, v);
        ASSERT_EQ(std::string(text, end), printf_quarters(v)) << "quarters " << v;
    }
    // The old text of the smallest vectors, written out.
    const struct { std::int64_t quarters; const char *text; } cases[] = {
        {0, "0"}, {1, "0.25"}, {-1, "-0.25"}, {2, "0.5"}, {-3, "-0.75"}, {-4, "-1"}, {-5, "-1.25"}, {30, "7.5"},
    };
    for (const auto &c : cases) {
        char text[40];
        EXPECT_EQ(std::string(text, put_quarters(text, c.quarters)), c.text);
    }
}

TEST(CsvText, RowsAreWhatPrintfWrites)
{
    std::uint64_t seed = 777;
    const std::vector<std::int64_t> edges = edge_values();
    // A random number of the 32-bit range, of any length, or one of its edges.
    const auto field = [&]() -> int {
        const std::uint64_t pick = next_random(seed);
        if (pick % 8 == 0) {
            const std::int64_t edge = edges[next_random(seed) % edges.size()];
            if (edge >= std::numeric_limits<int>::min() && edge <= std::numeric_limits<int>::max())
                return static_cast<int>(edge);
        }
        const auto bits = static_cast<std::int64_t>(next_random(seed) >> (33 + next_random(seed) % 31));
        return static_cast<int>(next_random(seed) % 2 == 0 ? bits : -bits);
    };
    for (int i = 0; i < 20000; i++) {
        const int frame = field(), row = field(), col = field(), ref_row = field(), ref_col = field();
        const int dy = field(), dx = field(), sad = field();
        const std::int64_t ssd = static_cast<std::int64_t>(next_random(seed) >> (next_random(seed) % 64));
        char want[256], got[256];
        std::snprintf(want, sizeof want, "%d,%d,%d,%d,%d,%d,%d,%d,%lld\n", frame, row, col, ref_row, ref_col, dy,
                      dx, sad, static_cast<long long>(ssd));
        char *end = put_csv_row(got, frame, row, col, ref_row, ref_col, dy, dx, 1, sad, ssd);
        ASSERT_EQ(std::string(got, end), want);
        std::snprintf(want, sizeof want, "%d,%d,%d,%d,%d,%s,%s,%d,%lld\n", frame, row, col, ref_row, ref_col,
                      printf_quarters(dy).c_str(), printf_quarters(dx).c_str(), sad, static_cast<long long>(ssd));
        end = put_csv_row(got, frame, row, col, ref_row, ref_col, dy, dx, 4, sad, ssd);
        ASSERT_EQ(std::string(got, end), want);
    }
}

}  // namespace
