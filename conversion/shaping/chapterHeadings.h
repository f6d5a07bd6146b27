#pragma once

#include "failure.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A --bookmarks pattern that PCRE2 refuses. what() says it in French with
// PCRE2's own words and the offset (in code units) where it stopped.
class BadHeadingPattern : public ConversionError {
public:
    BadHeadingPattern(const std::string& reason, std::size_t offset);
    const std::string& reason() const noexcept { return reason_; }
    std::size_t offset() const noexcept { return offset_; }

private:
    std::string reason_;
    std::size_t offset_;
};

// Tells which lines of a text are chapter headings. A line is given without
// its LF, in the text's own bytes (UTF-8, or Windows-1252 when utf8 is false).
//
// Built-in rule: at most 60 characters once spaces and tabs are trimmed, and
// one of
// - a numbered part's word (chapitre, chapter, partie, part, livre, book,
//   tome, acte, act, scène, scene) alone, or followed by its number: digits
//   or a valid roman numeral in capitals (I to MMM), either possibly as an
//   ordinal ("1er", "2e", "3ème", "Ier", "IIe"), or a number or an ordinal
//   in words ("trois", "vingt-deux", "one", "premier", "deuxième",
//   "dernière"); then possibly a title;
// - a word that heads a part of its own (prologue, épilogue, epilogue,
//   préface, avant-propos, introduction, conclusion), alone or followed by a
//   title;
// - an ordinal then partie, livre, tome, chapitre or acte ("Première
//   partie", "2e livre"), then possibly a title;
// - only a number, in digits or a roman numeral, with "." or ")" after it
//   or not.
// A title follows a separator (".", ":", ")", "-", an en or em dash; after
// a number "," and ";" too), or spaces when it does not start with a
// lower-case letter: "Chapitre III. Le départ", "Chapitre 3 Le départ" and
// "PRÉFACE DE L’AUTEUR" are headings, while the lines of wrapped prose
// "livre de sa mère, et", "Partie de campagne" or "Introduction de la pomme
// de terre…" are not. Words match in any case, with or without accents.
//
// Pattern rule: the line matches a Perl-compatible regular expression
// anywhere, case-sensitive, whatever its length. The pattern is compiled
// once in UTF mode, the only mode it runs in: the lines of a Windows-1252
// text are matched as their UTF-8 form, and bytes of a UTF-8 text that are
// not UTF-8 match nothing. A line whose match goes past PCRE2's limits (set
// low, so that a pattern that backtracks without end costs a bounded time
// each line) counts as no heading, and so does every line once the search
// has spent its time budget: the matcher says so (gaveUp()), for a warning.
class HeadingRule {
public:
    static HeadingRule builtIn(bool utf8);
    // Throws BadHeadingPattern.
    static HeadingRule pattern(const std::string& regex, bool utf8);

    bool isHeading(std::string_view line) const;
    bool utf8() const noexcept { return utf8_; }
    bool isPattern() const noexcept { return pattern_ != nullptr; }
    // Declared for the tests in tests/support/shapingHooks.h.
    friend bool patternUsesJit(const HeadingRule& rule) noexcept;

    struct Pattern;
    // The built-in rule's longest heading, in characters, spaces and tabs around it not counted.
    static constexpr std::size_t maxBuiltInLength = 60;

    // The time one search may spend matching a pattern, shared by its
    // matchers: past it, no line is matched any more.
    class Budget {
    public:
        explicit Budget(std::chrono::steady_clock::duration allowed)
            : deadline_(std::chrono::steady_clock::now() + allowed)
        {
        }
        bool spent() noexcept;

    private:
        std::chrono::steady_clock::time_point deadline_;
        std::atomic<bool> spent_ {false};
    };

    // Matches line after line with one scratch area for the pattern's
    // matches; one matcher per thread.
    class Matcher {
    public:
        explicit Matcher(const HeadingRule& rule, Budget* budget = nullptr);
        ~Matcher();
        Matcher(Matcher&&) noexcept;
        Matcher(const Matcher&) = delete;
        Matcher& operator=(const Matcher&) = delete;
        Matcher& operator=(Matcher&&) = delete;

        // `length`, when known: the line's characters without its trailing
        // spaces and tabs, which the built-in rule then does not count again.
        bool isHeading(std::string_view line, std::size_t length = std::string_view::npos)
        {
            // Most lines of a book are too long for the built-in rule: told without a call.
            if (!rule_.isPattern() && length != std::string_view::npos && length > maxBuiltInLength &&
                line.front() != ' ' && line.front() != '\t')
                return false;
            return match(line, length);
        }
        // Whether the last line could not be told, the pattern having hit
        // PCRE2's limits or the budget being spent: it counted as no heading.
        bool gaveUp() const noexcept { return gaveUp_; }

    private:
        bool match(std::string_view line, std::size_t length);

        struct Scratch;
        const HeadingRule& rule_;
        Budget* budget_;
        std::unique_ptr<Scratch> scratch_;
        bool gaveUp_ = false;
        unsigned linesSinceClock_ = 0;
    };

private:
    HeadingRule(std::shared_ptr<const Pattern> pattern, bool utf8) : pattern_(std::move(pattern)), utf8_(utf8) {}

    std::shared_ptr<const Pattern> pattern_; // none for the built-in rule
    bool utf8_;
};

// The built-in rule alone, as HeadingRule::builtIn(utf8) applies it.
bool isBuiltInHeading(std::string_view line, bool utf8) noexcept;

// A heading of the shaped text: where its line starts and the line trimmed
// of spaces and tabs, in the text's own bytes.
struct Heading {
    std::size_t offset;
    std::string name;

    bool operator==(const Heading&) const = default;
};
