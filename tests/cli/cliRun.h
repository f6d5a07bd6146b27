#pragma once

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

