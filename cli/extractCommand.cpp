/*
 * Carries out -x. It maps the --encoding choice to a way of reading the book, then either lists
 * the bookmarks or writes the text to the output operand. Standard output goes through the
 * console, so a failed write is remembered rather than thrown. When the result carries a declared
 * text length, a line comparing it with the real length goes to standard error unless quiet.
 */
#include "extractCommand.h"

#include "bookExtraction.h"
#include "messages.h"

namespace {

// The program's standard output, through the console that remembers a
// failed write rather than throwing it.
class ConsoleTextSink : public TextSink {
public:
    explicit ConsoleTextSink(Console& console) : console_(console) {}
    void write(std::string_view bytes) override { console_.write(bytes); }

private:
    Console& console_;
};

// windows-1252 keeps the stored bytes unconverted; automatic, and any value not listed, falls
// through to automatic reading.
TextReading readingFor(SourceEncoding encoding)
{
    switch (encoding) {
    case SourceEncoding::utf8:
        return TextReading::utf8;
    case SourceEncoding::windows1252:
        return TextReading::storedBytes;
    case SourceEncoding::automatic:
        break;
    }
    return TextReading::automatic;
}

} // namespace

int extractBook(const Invocation& invocation, Console& console)
{
    const std::string& bookPath = invocation.bookToExtract;
    const std::string output = invocation.operands.empty() ? "-" : invocation.operands.front();
    const TextReading reading = readingFor(invocation.options.encoding);
    ConsoleTextSink standardOutput(console);
    if (invocation.bookmarksGiven) {
        listBookmarks(bookPath, reading, output, standardOutput);
        return 0;
    }
    const ExtractionResult result = extractBookText(bookPath, reading, output, standardOutput);
    if (result.declaredTextLength && !invocation.quiet)
        console.err(quotedFileName(bookPath) + " : le livre annonce " + std::to_string(*result.declaredTextLength) +
                    " caractères mais en contient " + std::to_string(result.textLength) + ".");
    return 0;
}
