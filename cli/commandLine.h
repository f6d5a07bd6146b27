#pragma once

#include "transformer.h"

#include <stdexcept>
#include <string>
#include <vector>

// What the user asked for on the command line, checked but not yet carried out.
struct Invocation {
    enum class Mode { help, version, oneBook, manyBooks, extract };

    Mode mode = Mode::oneBook;
    std::vector<std::string> operands;
    std::string outputDirectory; // -o
    std::string bookToExtract;   // -x
    unsigned jobs = 0;           // -j; 0: one per core
    bool quiet = false;
    bool bookmarksGiven = false; // --bookmarks: with -x, list them instead of the text
    ConversionOptions options;
};

// Wrong usage: the message says what is wrong, in French; the program then
// prints a short usage and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the options and operands the GNU way (options anywhere, "--" ends
// them). `sourceDateEpoch` is the value of SOURCE_DATE_EPOCH, null when unset.
Invocation parseCommandLine(int argc, char** argv, const char* sourceDateEpoch);

// The full help, in French, for --help (without its last line end).
std::string helpText();
// The one line that --version prints.
std::string versionText();
// The two lines that follow a usage error.
std::string shortUsage();

// A date written AAAA-MM-JJ; throws UsageError otherwise.
std::chrono::sys_days parseDate(const std::string& text);
