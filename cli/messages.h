#pragma once

#include <string>
#include <vector>

inline constexpr const char* programName = "texte-vers-pdb-cli";

// A file name as GNU tools show an unusual one (ls --quoting-style=shell-escape):
// as it is when every byte is harmless; in single quotes when it holds
// blanks or characters the shell reads; with control characters as $'\n'
// and the like, so that one name never spans two lines.
std::string quotedFileName(const std::string& name);

// A failure as the command line tells it: "texte-vers-pdb-cli : FILE : message".
std::string failureLine(const std::string& file, const std::string& message);

struct FailureReport;

// The same for a failure of the core: the file it names, else `concerned`
// (the source of a book, the book read back), unless its message names both.
std::string failureLine(const FailureReport& failure, const std::string& concerned);

struct ConversionResult;
struct ConversionOptions;

// The warnings a converted book may call for, each on its own line: the
// characters replaced, the chapters not found or without room.
std::vector<std::string> conversionWarnings(const ConversionResult& result, const ConversionOptions& options);
