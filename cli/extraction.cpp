/*
 * Reads the whole book into memory and, unless quiet, reports a declared text length beside the
 * real one. The text stays in its stored bytes for windows-1252 and is otherwise converted to
 * UTF-8. It then goes to standard output for "-" or no operand, else replaces the file.
 */
#include "cli/extraction.h"

#include "conversion/bookReader.h"
#include "conversion/outputFile.h"
#include "conversion/textEncoding.h"

int extractBook(const Invocation& invocation, Console& console)
{
    BookContents book = readPalmDocFile(invocation.bookToExtract);
    if (book.declaredTextLength && !invocation.quiet)
        console.err(invocation.bookToExtract + " : le livre annonce " + std::to_string(*book.declaredTextLength) +
                    " caractères mais en contient " + std::to_string(book.text.size()) + ".");

    const std::string text = invocation.options.encoding == SourceEncoding::windows1252
                                 ? std::move(book.text)
                                 : handheldToUtf8(book.text);
    const std::string output = invocation.operands.empty() ? "-" : invocation.operands.front();
    if (output == "-")
        console.write(text);
    else
        replaceFileContents(output, {text});
    return 0;
}
