// The test helpers that run blockmotion-report, apart from support.cpp,
// which the benchmarks also build without the programs' paths.
#include "support.h"

#include <cstdlib>
#include <sstream>

#include <sys/wait.h>

ReportOutcome report_in(const std::string &folder, const std::string &args)
{
    static const std::string capture = make_temp_dir();
    const std::string out = capture + "/stdout", err = capture + "/stderr";
    const std::string line = "cd " + shell_quoted(folder) + " && " + shell_quoted(BLOCKMOTION_REPORT) + " " + args +
                             " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
