#pragma once

#include "chapterHeadings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What shaping does to a text as read (every line ends in one LF, no CR),
// before its encoding is converted. Lengths count characters: in UTF-8 the
// bytes that are not continuation bytes, otherwise every byte.
struct ShapingOptions {
    bool reflow = false;                 // join the lines of hard-wrapped paragraphs
    const HeadingRule* headings = nullptr; // find the headings by this rule
    bool utf8 = false;
    // Headings past this many are only counted: a book holds at most some
    // 32,000 bookmarks, whatever the text.
    std::size_t maxHeadings = static_cast<std::size_t>(-1);
};

struct ShapedText {
    std::string text;
    // In text order; offsets are into `text`. Each name is its line trimmed,
    // cut to 64 bytes (not inside a UTF-8 character).
    std::vector<Heading> headings;
    std::size_t uncollectedHeadings = 0; // found past maxHeadings
    // The first line (from 1) that a heading pattern could not tell, past
    // PCRE2's limits or the search's time budget: from there on headings may
    // be missing. 0 when none.
    std::size_t patternGaveUpAtLine = 0;
};

// Reflows `text` when asked, in place, and finds its headings when a rule is
// given (with or without reflow).
//
// Reflow: when the text is hard-wrapped at some width W (see wrapWidth), a
// line break between two lines that are not blank is taken out when the
// next line's first word (up to its first space) would not have fitted on
// the line: length + 1 + word > W. The line's trailing spaces go and one
// space takes the break's place; after a word cut by a hyphen ("peut-"),
// nothing does, and the test is length + word > W. A break is kept after a
// line longer than W, before a line that starts with a space or a tab, a
// list mark ("- ", "* ", "• ", "1. ", "2) ") or a dialogue dash ("— ", "– ",
// "-- "), and on both sides of a heading (the given rule's, else the
// built-in one's). A text that is not hard-wrapped comes back unchanged;
// shaping a shaped text changes nothing.
ShapedText shapeText(std::string text, const ShapingOptions& options);

// The width at which `text` is hard-wrapped, from 40 to 100 characters;
// none when it does not look hard-wrapped. Texts over a few megabytes are
// judged on evenly spread samples.
std::optional<std::size_t> wrapWidth(std::string_view text, bool utf8);
