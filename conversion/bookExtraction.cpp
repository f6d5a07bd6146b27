#include "bookExtraction.h"

#include "bookReader.h"

ExtractionResult extractBookText(const std::string& bookPath, SourceEncoding encoding, TextSink& sink)
{
    const BookFile file(bookPath);
    const BookRecords records = readBookRecords(file.bytes());
    ExtractionResult result;
    const bool storedBytes = encoding == SourceEncoding::windows1252;
    std::string utf8;
    readBookText(records, [&](std::string_view text) {
        result.textLength += text.size();
        if (storedBytes) {
            sink.write(text);
        } else {
            utf8.clear();
            appendHandheldAsUtf8(text, utf8);
            sink.write(utf8);
        }
    });
    if (records.declaredTextLength != result.textLength)
        result.declaredTextLength = records.declaredTextLength;
    return result;
}
