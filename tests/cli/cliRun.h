#pragma once

#include "support/bigEndian.h"
#include "support/tempDir.h"

#include <cstdlib>
#include <string>
#include <sys/wait.h>

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the command line through the shell, in `dir`, with `arguments` as
// they would be typed there; standard output goes to `output` (a file
// named "stdout" in `dir` unless given).
inline CliRun runCli(const TempDir& dir, const std::string& arguments, const std::string& environment = "",
              std::string output = "")
{
    const bool captured = output.empty();
    if (captured)
        output = dir / "stdout";
    const std::string command = "cd '" + dir.path() + "' && " + environment + " '" + TVP_CLI_PATH + "' " +
                                arguments + " >'" + output + "' 2>'" + dir / "stderr" + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, captured ? readFile(output) : "", readFile(dir / "stderr")};
}


// The text an uncompressed book holds, read from the format's description:
// the record count at 76, entry 1's offset at 78 + 8, the text from there to
// the end. Empty when the bytes are no such book.
inline std::string storedText(const std::string& book)
{
    if (book.size() < 96 || book.substr(60, 8) != "TEXtREAd")
        return {};
    const std::size_t records = wordAt(book, 76);
    const std::size_t first = longAt(book, 78 + 8);
    if (records < 2 || first > book.size() || first != 78 + 8 * records + 2 + 16)
        return {};
    return book.substr(first);
}

