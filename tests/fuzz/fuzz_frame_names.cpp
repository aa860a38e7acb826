// Fuzz target: make_frame_names on settings taken from the input.
//
// The input gives the numbering style (0, 1, -1 or any value), the frame
// number (now and then INT_MIN, INT_MAX or a small number) and the four name
// parts: source and destination folders of up to 1023 characters, stems of up
// to 79. A name that would not fit its 1000-byte field ends the run with
// exit(1) by design, so those inputs are left out, the would-be lengths
// measured with snprintf(nullptr, 0, ...). Otherwise both names must be
// exactly what snprintf gives and what plain string joins give, and the
// settings they are made from must be left as they were; anything else
// aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Copies text, which may hold zero bytes of its own, into a field.
void fill(char *field, const std::string &text)
{
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::int32_t count_type;
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        count_type = 0;
        break;
    case 1:
        count_type = 1;
        break;
    case 2:
        count_type = -1;
        break;
    default:
        count_type = input.ConsumeIntegral<std::int32_t>();
        break;
    }
    std::int32_t n;
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        n = INT32_MIN;
        break;
    case 1:
        n = INT32_MAX;
        break;
    case 2:
        n = input.ConsumeIntegralInRange(-1100, 1100);
        break;
    default:
        n = input.ConsumeIntegral<std::int32_t>();
        break;
    }
    const std::string source = input.ConsumeRandomLengthString(1023);
    const std::string dest = input.ConsumeRandomLengthString(1023);
    const std::string sequence = input.ConsumeRandomLengthString(79);
    const std::string output = input.ConsumeRandomLengthString(79);

    std::memset(&settings, 0, sizeof settings);
    RunSettings &s = settings;
    fill(s.source_dir, source);
    fill(s.dest_dir, dest);
    fill(s.sequence_name, sequence);
    fill(s.output_name, output);
    s.count_type = count_type;
    // Leftovers of a longer name must not show through.
    std::memset(s.in_frame_name, 'x', sizeof s.in_frame_name - 1);
    std::memset(s.out_frame_name, 'y', sizeof s.out_frame_name - 1);
    const RunSettings before = s;

    const char *in_format = count_type == 0 ? "%s%s.%d" : "%s%s.%03d";
    const char *out_format = count_type == 0 ? "%s%s.%d.ppm" : "%s%s.%03d.ppm";
    // The formats are chosen from two literals each.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    const int in_length = std::snprintf(nullptr, 0, in_format, s.source_dir, s.sequence_name, n);
    const int out_length = std::snprintf(nullptr, 0, out_format, s.dest_dir, s.output_name, n);
    if (in_length < 0 || out_length < 0 || in_length >= 1000 || out_length >= 1000)
        return -1;  // refused by design
    char in_name[1000];
    char out_name[1000];
    std::snprintf(in_name, sizeof in_name, in_format, s.source_dir, s.sequence_name, n);
    std::snprintf(out_name, sizeof out_name, out_format, s.dest_dir, s.output_name, n);
#pragma clang diagnostic pop

    make_frame_names(n);

    // The same names put together without printf.
    std::string number = std::to_string(n < 0 ? -std::int64_t{n} : std::int64_t{n});
    // "%03d" pads to three characters, a minus sign included.
    const std::size_t digits = n < 0 ? 2 : 3;
    if (count_type != 0 && number.size() < digits)
        number.insert(0, digits - number.size(), '0');
    if (n < 0)
        number.insert(0, 1, '-');
    check(std::string(s.source_dir) + s.sequence_name + "." + number == s.in_frame_name);
    check(std::string(s.dest_dir) + s.output_name + "." + number + ".ppm" == s.out_frame_name);
    check(std::strcmp(s.in_frame_name, in_name) == 0);
    check(std::strcmp(s.out_frame_name, out_name) == 0);
    check(static_cast<int>(std::strlen(s.in_frame_name)) == in_length);
    check(static_cast<int>(std::strlen(s.out_frame_name)) == out_length);
    check(std::memcmp(s.source_dir, before.source_dir, sizeof s.source_dir) == 0);
    check(std::memcmp(s.dest_dir, before.dest_dir, sizeof s.dest_dir) == 0);
    check(std::memcmp(s.sequence_name, before.sequence_name, sizeof s.sequence_name) == 0);
    check(std::memcmp(s.output_name, before.output_name, sizeof s.output_name) == 0);
    check(s.count_type == before.count_type);
    return 0;
}
