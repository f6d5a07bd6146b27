#pragma once

#include <string>

inline constexpr const char* programName = "texte-vers-pdb-cli";

// A failure as the command line tells it: "texte-vers-pdb-cli : FILE : message".
inline std::string failureLine(const std::string& file, const std::string& message)
{
    return std::string(programName) + " : " + (file.empty() ? "" : file + " : ") + message;
}
