// libFuzzer harness for shaping untrusted texts. The first byte chooses the
// options (bit 0: UTF-8, bit 1: reflow, bits 2-3: no rule, the built-in
// rule, or one of two patterns); the rest is the text. Checked: without
// reflow the text is unchanged; reflow only takes out line ends and the
// spaces before them, or turns a line end into a space; shaping the result
// again changes nothing; each heading's offset starts a line that the rule
// takes for a heading, and its name is that line trimmed (cut to 64 bytes).
#include "chapterHeadings.h"
#include "textShaping.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const HeadingRule* ruleFor(int kind, bool utf8)
{
    static const HeadingRule builtIn[] = {HeadingRule::builtIn(false), HeadingRule::builtIn(true)};
    static const HeadingRule chapters[] = {HeadingRule::pattern("^(Chapitre|CHAPITRE) [0-9IVX]+\\.?$", false),
                                           HeadingRule::pattern("^(Chapitre|CHAPITRE) [0-9IVX]+\\.?$", true)};
    static const HeadingRule capitals[] = {HeadingRule::pattern("^\\s*\\p{Lu}[^\\p{Ll}]{0,30}$", false),
                                           HeadingRule::pattern("^\\s*\\p{Lu}[^\\p{Ll}]{0,30}$", true)};
    switch (kind) {
    case 1: return &builtIn[utf8];
    case 2: return &chapters[utf8];
    case 3: return &capitals[utf8];
    default: return nullptr;
    }
}

std::string withoutSpacing(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n')
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool utf8 = (data[0] & 1) != 0;
    const bool reflow = (data[0] & 2) != 0;
    const HeadingRule* rule = ruleFor((data[0] >> 2) & 3, utf8);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ShapingOptions options {.reflow = reflow, .headings = rule, .utf8 = utf8};

    const ShapedText shaped = shapeText(text, options);
    if (!reflow && shaped.text != text)
        std::abort();
    if (shaped.text.size() > text.size() || withoutSpacing(shaped.text) != withoutSpacing(text))
        std::abort();
    if (shapeText(shaped.text, options).text != shaped.text)
        std::abort();

    if (rule == nullptr && !shaped.headings.empty())
        std::abort();
    std::size_t after = 0;
    for (const Heading& heading : shaped.headings) {
        if (heading.offset < after || heading.offset >= shaped.text.size() ||
            (heading.offset > 0 && shaped.text[heading.offset - 1] != '\n'))
            std::abort();
        const std::size_t end = std::min(shaped.text.find('\n', heading.offset), shaped.text.size());
        const std::string line = shaped.text.substr(heading.offset, end - heading.offset);
        if (!rule->isHeading(line))
            std::abort();
        const std::size_t first = line.find_first_not_of(" \t");
        const std::size_t last = line.find_last_not_of(" \t");
        if (first == std::string::npos)
            std::abort();
        // The name is the line trimmed, cut to 64 bytes, back to a character's start in UTF-8.
        const std::string trimmed = line.substr(first, last + 1 - first);
        const std::size_t kept = heading.name.size();
        if (!trimmed.starts_with(heading.name) ||
            (trimmed.size() <= 64 ? kept != trimmed.size() : kept > 64 || kept + (utf8 ? 3 : 0) < 64))
            std::abort();
        after = end + 1;
    }
    return 0;
}
