// Fuzz target: read_videorc on arbitrary bytes.
//
// The input is written as a run-control file into the process's scratch
// folder and read into cleared settings, standard output going to /dev/null.
// Inputs with a "sequence" or "output" value over 79 characters, or a
// "chroma" value over 15, are left out: read_videorc refuses them with
// exit(1) by design, which the fuzzer would take for a crash. The settings
// read are compared with a separate reading of the same bytes (pieces of 199
// characters, a byte-order mark at the start skipped, keyword at column 0,
// value one column after it, numbers through strtoll clamped to 32 bits, "to end" the largest);
// any difference aborts.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "fuzz_common.h"

namespace {

struct Expected {
    std::string source, destination, sequence, output, input, chroma;
    bool input_given = false;
    std::int32_t numbers[7] = {};  // from, to, type, width, height, block, range
};

std::int32_t read_number(const std::string &value)
{
    const long long n = std::strtoll(value.c_str(), nullptr, 10);
    if (n < INT32_MIN)
        return INT32_MIN;
    if (n > INT32_MAX)
        return INT32_MAX;
    return static_cast<std::int32_t>(n);
}

// Returns whether a "to" value is the word end, with only blanks or a
// carriage return after it: the sequence to its end, the last frame the
// largest.
bool says_end(const std::string &value)
{
    return value.starts_with("end") && value.find_first_not_of(" \t\r", 3) == std::string::npos;
}

Expected expected_settings(const std::uint8_t *data, std::size_t size)
{
    static const char *const text_keywords[] = {"source", "destination", "sequence", "output",
                                                "input", "chroma"};
    static const char *const number_keywords[] = {"from", "to", "type", "width", "height",
                                                  "block", "range"};
    Expected e;
    std::string *const texts[] = {&e.source, &e.destination, &e.sequence, &e.output, &e.input,
                                  &e.chroma};

    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && end - at < 199) {
            if (data[end++] == '\n')
                break;
        }
        const std::size_t mark = at == 0 && fuzz::starts_with_byte_order_mark(data, end) ? 3 : 0;
        std::string line(reinterpret_cast<const char *>(data + at + mark), end - at - mark);
        at = end;
        line.resize(std::strlen(line.c_str()));
        if (line.empty() || line[0] == '\n' || line[0] == ' ')
            continue;
        if (line.back() == '\n')
            line.pop_back();
        auto value = [&](const char *keyword) {
            const std::size_t k = std::strlen(keyword);
            return line.size() > k ? line.substr(k + 1) : std::string();
        };
        bool matched = false;
        for (int i = 0; i < 6 && !matched; i++) {
            if (line.starts_with(text_keywords[i])) {
                *texts[i] = value(text_keywords[i]);
                e.input_given = e.input_given || i == 4;
                matched = true;
            }
        }
        for (int i = 0; i < 7 && !matched; i++) {
            if (line.starts_with(number_keywords[i])) {
                const std::string v = value(number_keywords[i]);
                e.numbers[i] = i == 1 && says_end(v) ? INT32_MAX : read_number(v);
                matched = true;
            }
        }
    }
    return e;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (fuzz::videorc_refused(data, size))
        return -1;  // refused by design: keep out of the corpus
    fuzz::silence_stdout();
    static const std::string path = fuzz::scratch_dir() + "/videorc.fuzz";
    if (!fuzz::write_bytes(path, data, size))
        std::abort();

    std::memset(&settings, 0, sizeof settings);
    read_videorc(path.c_str());

    const Expected e = expected_settings(data, size);
    const RunSettings &s = settings;
    check(e.source == s.source_dir);
    check(e.destination == s.dest_dir);
    check(e.sequence == s.sequence_name);
    check(e.output == s.output_name);
    check(e.input == s.input_name);
    check(e.chroma == s.chroma);
    check(e.input_given == (s.input_given != 0));
    const std::int32_t numbers[7] = {s.first_frame, s.last_frame, s.count_type, s.width,
                                     s.height, s.block_size, s.search_range};
    for (int i = 0; i < 7; i++)
        check(e.numbers[i] == numbers[i]);
    check(s.in_frame_name[0] == '\0' && s.out_frame_name[0] == '\0');
    return 0;
}
