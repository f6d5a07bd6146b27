#include "extractCommand.h"

#include "bookExtraction.h"
#include "messages.h"
#include "safeReplacement.h"

namespace {

class ConsoleTextSink : public TextSink {
public:
    explicit ConsoleTextSink(Console& console) : console_(console) {}
    void write(std::string_view bytes) override { console_.write(bytes); }

private:
    Console& console_;
};

class ReplacementTextSink : public TextSink {
public:
    explicit ReplacementTextSink(PendingReplacement& output) : output_(output) {}
    void write(std::string_view bytes) override
    {
        output_.writeAt(written_, bytes);
        written_ += bytes.size();
    }

private:
    PendingReplacement& output_;
    std::size_t written_ = 0;
};

} // namespace

int extractBook(const Invocation& invocation, Console& console)
{
    const std::string& bookPath = invocation.bookToExtract;
    const std::string output = invocation.operands.empty() ? "-" : invocation.operands.front();
    ExtractionResult result;
    if (output == "-") {
        ConsoleTextSink sink(console);
        result = extractBookText(bookPath, invocation.options.encoding, sink);
    } else {
        PendingReplacement replacement(output);
        ReplacementTextSink sink(replacement);
        result = extractBookText(bookPath, invocation.options.encoding, sink);
        replacement.commit();
    }
    if (result.declaredTextLength && !invocation.quiet)
        console.err(bookPath + " : le livre annonce " + std::to_string(*result.declaredTextLength) +
                    " caractères mais en contient " + std::to_string(result.textLength) + ".");
    return 0;
}
