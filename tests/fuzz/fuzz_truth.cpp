// Fuzz target: the truth file of --truth, the input taken as the file.
//
// take_truth reads it as read_truth does, throwing where read_truth ends the
// run. A refusal must be one line: "read_truth(): " and a message with every
// control character of the file escaped, its quoted text closed, and a line
// feed at its end and nowhere else. A file taken must be taken again the
// same way, so that nothing of one reading is left for the next.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "report/report.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The outcome of one reading: empty when the file was taken.
std::string refusal(const char *path)
{
    try {
        take_truth(path);
    } catch (const TruthRefused &refused) {
        return refused.message;
    }
    return "";
}

void check_message(const std::string &message)
{
    check(message.starts_with("read_truth(): "));
    check(message.size() > 15 && message.back() == '\n');
    for (std::size_t i = 0; i + 1 < message.size(); i++) {
        const auto byte = static_cast<unsigned char>(message[i]);
        check(byte >= 0x20 && byte != 0x7f);
    }
    // A text quoted after "found" is shown whole, or cut with "...".
    const std::size_t found = message.find(", found \"");
    if (found != std::string::npos)
        check(message.ends_with("\"\n") || message.ends_with("...\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = fuzz::scratch_dir() + "/truth.txt";
    check(fuzz::write_bytes(path, data, size));
    const std::string first = refusal(path.c_str());
    if (!first.empty())
        check_message(first);
    check(refusal(path.c_str()) == first);
    unlink(path.c_str());
    return 0;
}
