#include "textEncoding.h"

#include "nfc.h"
#include "offsetMap.h"
#include "strayBytes.h"
#include "utf8Check.h"
#include "windows1252.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

void dropByteOrderMark(std::string& text, std::vector<std::size_t>* offsets)
{
    if (!text.starts_with(byteOrderMark))
        return;
    text.erase(0, byteOrderMark.size());
    // Those that stood in the mark go to the start.
    OffsetMap(offsets).moveUpTo(std::string::npos - 1, std::string::npos - 1 - byteOrderMark.size(),
                                byteOrderMark.size());
}

std::size_t firstNonAscii(const std::string& text)
{
    return asciiRun(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace

SourceJudgement judgeSourceText(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets)
{
    if (encoding == SourceEncoding::windows1252)
        return {};
    std::size_t from = firstNonAscii(text);
    const bool utf8 = isWellFormedUtf8(std::string_view(text).substr(from));
    if (!utf8 && encoding == SourceEncoding::utf8)
        refuseInvalidUtf8(text, from);
    // A UTF-8 mark says what the text meant to be, even before bytes that
    // are not UTF-8: it is no text of its own.
    if (text.starts_with(byteOrderMark)) {
        dropByteOrderMark(text, offsets);
        from = firstNonAscii(text);
    }
    if (utf8)
        return {TextForm::utf8};
    if (const auto stray = fewStrayBytes(text, from)) {
        const auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(stray->first), '\n')) + 1;
        repairStrayBytes(text, from, offsets);
        return {TextForm::utf8, CodePage::windows1252, stray->count, line};
    }
    const CodePage page = guessCodePage(text);
    if (page == CodePage::windows1252)
        return {};
    // Most such texts are Windows-1252 once re-coded: the quickest way on,
    // and the same book.
    if (codePageToWindows1252(text, page))
        return {TextForm::windows1252, page};
    codePageToUtf8(text, page, offsets);
    return {TextForm::utf8, page};
}

std::size_t convertToHandheld(std::string& text, TextForm form, std::vector<std::size_t>* offsets)
{
    if (form == TextForm::windows1252)
        return 0;
    std::size_t from = firstNonAscii(text);
    if (from == text.size())
        return 0;
    // A letter then its combining accent, as macOS writes them, is one
    // Windows-1252 letter once composed.
    if (composeToNfc(text, from, offsets))
        from = firstNonAscii(text);
    return utf8ToHandheld(text, from, offsets);
}

std::size_t convertToReaderUtf8(std::string& text, TextForm form, std::vector<std::size_t>* offsets)
{
    const std::size_t from = firstNonAscii(text);
    if (from == text.size())
        return 0;
    if (form == TextForm::utf8) {
        composeToNfc(text, from, offsets);
        return 0;
    }
    return windows1252ToReaderUtf8(text, from, offsets);
}

std::size_t toHandheldText(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets)
{
    return convertToHandheld(text, judgeSourceText(text, encoding, offsets).form, offsets);
}

std::size_t toReaderUtf8Text(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets)
{
    return convertToReaderUtf8(text, judgeSourceText(text, encoding, offsets).form, offsets);
}
