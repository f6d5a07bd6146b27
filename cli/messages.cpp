/*
 * Builds the lines the command line prints about files and failures. File names made only of
 * unremarkable bytes are shown as they are, and the rest are quoted shell-style, with control
 * bytes split out as $'\n' escapes. Failure lines carry the program name and the quoted file. The
 * warnings for a converted book gather the reader's notes and the counts of replaced characters,
 * missing chapters and dropped bookmarks.
 */
#include "messages.h"

#include "errors.h"
#include "transformer.h"

#include <cstdio>
#include <string_view>

namespace {

// Bytes that need no quoting are ASCII letters, digits, the listed punctuation and any byte from
// 0x80 up. A single space or quote elsewhere makes the whole name quoted.
bool isHarmless(unsigned char byte)
{
    // Bytes of UTF-8 letters are shown as they are, like ls in a UTF-8 locale.
    if (byte >= 0x80)
        return true;
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    for (const char allowed : std::string_view("%+,-./:=@_^"))
        if (byte == static_cast<unsigned char>(allowed))
            return true;
    return false;
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// Uses the C escape for the usual control characters and three octal digits for the others: 0x7F
// gives \177.
std::string controlEscape(unsigned char byte)
{
    switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        return octal;
    }
    }
}

} // namespace

std::string quotedFileName(const std::string& name)
{
    // An empty name is never harmless, so it always goes through the quoting below.
    bool harmless = !name.empty();
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        harmless = harmless && isHarmless(byte);
    }
    if (harmless)
        return name;
    std::string shown;
    bool inQuotes = false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A control byte closes any open quotes and stands alone: a, newline, b becomes
        // 'a'$'\n''b'.
        if (isControl(byte)) {
            if (inQuotes)
                shown += '\'';
            inQuotes = false;
            shown += "$'" + controlEscape(byte) + "'";
            continue;
        }
        if (!inQuotes)
            shown += '\'';
        inQuotes = true;
        // A quote closes the quotes, adds an escaped quote and reopens them: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            shown += "'\\''";
        else
            shown += c;
    }
    // shown is empty only for an empty name, which becomes ''.
    if (inQuotes || shown.empty())
        shown += inQuotes ? "'" : "''";
    return shown;
}

std::string failureLine(const std::string& file, const std::string& message)
{
    return std::string(programName) + " : " + (file.empty() ? "" : quotedFileName(file) + " : ") + message;
}

std::string failureLine(const FailureReport& failure, const std::string& concerned)
{
    // A message that names its own files gets no file prefix; otherwise the failure's own path
    // wins over concerned, which is used only when that path is empty.
    const std::string file = failure.namesItsFiles ? std::string() : failure.path.empty() ? concerned : failure.path;
    return failureLine(file, withFullStop(failure.message));
}

std::vector<std::string> conversionWarnings(const ConversionResult& result, const ConversionOptions& options)
{
    std::vector<std::string> warnings = readingNotes(result.reading);
    if (result.replacedCharacters > 0) {
        warnings.push_back(std::to_string(result.replacedCharacters) +
                           (options.bookEncoding == BookEncoding::utf8
                                ? " caractères inconnus remplacés par U+FFFD."
                                : " caractères sans équivalent Windows-1252 remplacés."));
    }
    if (result.patternGaveUpAtLine != 0)
        warnings.push_back("motif trop coûteux à la ligne " + std::to_string(result.patternGaveUpAtLine) +
                           " ; signets incomplets.");
    // The no-chapter warning is skipped when chapters were dropped or the pattern gave up, since
    // those cases already have their own warnings.
    if (options.bookmarks && result.bookmarks == 0 && result.droppedBookmarks == 0 && result.patternGaveUpAtLine == 0)
        warnings.push_back("aucun chapitre trouvé : le livre n'a pas de signet.");
    if (result.droppedBookmarks > 0)
        warnings.push_back(std::to_string(result.droppedBookmarks) +
                           " chapitres sans signet : un livre a au plus 32768 enregistrements.");
    return warnings;
}
