// texte-vers-pdb-cli: the conversion from a shell, for scripts and batch work.
#include "batchCommand.h"
#include "codePaths.h"
#include "commandLine.h"
#include "console.h"
#include "errors.h"
#include "extractCommand.h"
#include "interruption.h"
#include "messages.h"
#include "processSetup.h"
#include "workerPool.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

class ConsoleSink : public MessageSink {
public:
    ConsoleSink(Console& console, bool quiet) : console_(console), quiet_(quiet) {}
    void show(const std::string& message) override
    {
        if (!quiet_)
            console_.out(message);
    }
    // The notes are warnings, on standard error with the others.
    void showReadCount(const std::string& count, const std::vector<std::string>&) override { show(count); }
    std::string shownPath(const std::string& path) override { return quotedFileName(path); }

private:
    Console& console_;
    bool quiet_;
};

int convertOne(const Invocation& invocation, Console& console)
{
    const auto& operands = invocation.operands;
    if (hasEmptyField(operands[0], operands[1], operands[2])) {
        console.err(missingFieldMessage);
        return 2;
    }
    ConsoleSink sink(console, invocation.quiet);
    const ConversionResult result = transformer(operands[0], operands[1], operands[2], sink, invocation.options);
    if (!invocation.quiet)
        for (const std::string& warning : conversionWarnings(result, invocation.options))
            console.err(failureLine(operands[0], warning));
    return 0;
}

int run(const Invocation& invocation, Console& console)
{
    switch (invocation.mode) {
    case Invocation::Mode::help:
        console.out(helpText());
        return 0;
    case Invocation::Mode::version:
        console.out(versionText());
        return 0;
    case Invocation::Mode::oneBook:
        return convertOne(invocation, console);
    case Invocation::Mode::manyBooks:
        return convertMany(invocation, console);
    case Invocation::Mode::extract:
        return extractBook(invocation, console);
    }
    return 2;
}

// The file a failure is about, when the failure does not say: the source of
// one book, or the book read back.
std::string fileConcerned(const Invocation& invocation)
{
    if (invocation.mode == Invocation::Mode::extract)
        return invocation.bookToExtract;
    if (invocation.mode == Invocation::Mode::oneBook)
        return invocation.operands.front();
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: no book may take the number of a closed
    // standard stream.
    if (!openStandardDescriptors())
        return 1;
    raiseOpenFileLimit();
    installInterruptionCleanup();
    // A closed pipe on standard output is reported like any failed write.
    std::signal(SIGPIPE, SIG_IGN);

    Console console;
    Invocation invocation;
    try {
        invocation = parseCommandLine(argc, argv, std::getenv("SOURCE_DATE_EPOCH"));
    } catch (const UsageError& error) {
        console.err(std::string(programName) + " : " + error.what());
        std::fputs(shortUsage().c_str(), stderr);
        return 2;
    }
    WorkerPool::setThreadCount(invocation.jobs);
    usePlainCodePaths(plainCodePathsAskedByEnvironment());

    int status = 1;
    try {
        status = run(invocation, console);
    } catch (...) {
        // Every failure is told here, and only here.
        const FailureReport failure = describeFailure(std::current_exception());
        console.err(failureLine(failure, fileConcerned(invocation)));
    }
    return console.finish(status);
}
