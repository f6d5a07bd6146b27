// Throughput of the conversion stages on a generated book with CR LF line
// ends and Latin-1 bytes; compression also reports its ratio (compressed
// size over text size).
#include "bookReader.h"
#include "codePaths.h"
#include "palmDocCompression.h"
#include "bookWriter.h"
#include "support/bookBytes.h"
#include "pdbLayout.h"
#include "sourceText.h"
#include "textEncoding.h"
#include "textShaping.h"
#include "wideText.h"
#include "windows1252.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

std::string sampleBook(std::size_t size)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter(0, 40);
    std::uniform_int_distribution<int> lineLength(20, 100);
    std::string book;
    book.reserve(size);
    while (book.size() < size) {
        for (int i = lineLength(random); i > 0; --i) {
            const int pick = letter(random);
            book += pick < 26 ? static_cast<char>('a' + pick) : pick < 34 ? ' ' : static_cast<char>(0xE0 + pick - 34);
        }
        book += "\r\n";
    }
    book.resize(size);
    return book;
}

// Scans `book` whole each time, as read from a file of its size.
void scanEach(benchmark::State& state, const std::string& book)
{
    for (auto _ : state) {
        SourceTextScanner scanner(std::size_t {1} << 40);
        scanner.reserve(book.size() + 1);
        scanner.feed(book.data(), book.size());
        benchmark::DoNotOptimize(scanner.take());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.size()));
}

void scanText(benchmark::State& state)
{
    scanEach(state, sampleBook(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(scanText)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The same book as classic Mac OS wrote it: CRs and no LF.
void scanClassicMacText(benchmark::State& state)
{
    std::string book = sampleBook(static_cast<std::size_t>(state.range(0)));
    std::erase(book, '\n');
    scanEach(state, book);
}
BENCHMARK(scanClassicMacText)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The same stages with simdjson's plain UTF-8 check, as on a processor
// without vector instructions.
template <void (*stage)(benchmark::State&)>
void onPlainPath(benchmark::State& state)
{
    usePlainCodePaths(true);
    stage(state);
    usePlainCodePaths(false);
}
BENCHMARK(onPlainPath<scanText>)->Name("scanTextPlain")->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void readFromPageCache(benchmark::State& state)
{
    const std::string book = sampleBook(static_cast<std::size_t>(state.range(0)));
    char path[] = "/tmp/tvp-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, book.data(), book.size()) != static_cast<ssize_t>(book.size())) {
        state.SkipWithError("cannot write the sample book");
        return;
    }
    ::close(fd);
    for (auto _ : state)
        benchmark::DoNotOptimize(readSourceText(path, pdb::maxTextLength));
    ::unlink(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.size()));
}
BENCHMARK(readFromPageCache)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void buildImage(benchmark::State& state)
{
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    const auto today = std::chrono::sys_days {std::chrono::year {2024} / 1 / 1};
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(buildPDB(std::move(copy), "Livre", 1, today));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(buildImage)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// French UTF-8 as it is read (LF line ends): accented letters, « » ’ … — €
// and narrow no-break spaces, which need a transliteration.
std::string frenchUtf8(std::size_t size)
{
    const char* const words[] = {"le",     "la",     "élève", "rêve",  "Noël",    "cœur",   "garçon", "déjà",
                                 "forêt",  "maïs",   "Ève",   "À",     "Œdipe",   "château", "où",    "et",
                                 "dans",   "pour",   "avec",  "était", "fenêtre", "août",   "hôtel",  "très"};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<int> decoration(0, 99);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        for (int i = 4 + static_cast<int>(random() % 12); i > 0; --i) {
            const int pick = decoration(random);
            const std::string w = words[word(random)];
            text += pick < 4 ? "« " + w + "\u202F»" : pick < 7 ? "l’" + w : pick < 9 ? w + "…"
                  : pick < 11 ? "— " + w : pick < 12 ? "12\u202F€" : w;
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

// Converts a fresh copy of `source` each time; the copy is not timed.
void convertEach(benchmark::State& state, const std::string& source)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(toHandheldText(text, SourceEncoding::automatic));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void convertFrenchUtf8(benchmark::State& state)
{
    convertEach(state, frenchUtf8(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(convertFrenchUtf8)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(onPlainPath<convertFrenchUtf8>)->Name("convertFrenchUtf8Plain")->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// One letter, then nothing but combining marks, two of them alternating: the
// worst case of canonical ordering. Composed a stream-safe piece at a time,
// it costs about what as much French prose does (convertFrenchUtf8).
void convertCombiningMarks(benchmark::State& state)
{
    std::string text = "a";
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "\u0301\u0316";
    text += "\n";
    convertEach(state, text);
}
BENCHMARK(convertCombiningMarks)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The same French as macOS writes it: each accented letter a letter then its
// combining accent, composed before the conversion.
std::string decomposed(const std::string& text)
{
    const std::pair<const char*, const char*> letters[] = {
        {"é", "e\u0301"}, {"è", "e\u0300"}, {"ê", "e\u0302"}, {"ë", "e\u0308"}, {"à", "a\u0300"},
        {"ç", "c\u0327"}, {"ï", "i\u0308"}, {"ô", "o\u0302"}, {"û", "u\u0302"}, {"È", "E\u0300"},
        {"À", "A\u0300"}, {"â", "a\u0302"}};
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t at = 0; at < text.size();) {
        const auto letter = std::find_if(std::begin(letters), std::end(letters), [&](const auto& pair) {
            return std::string_view(text).substr(at).starts_with(pair.first);
        });
        if (letter == std::end(letters)) {
            out += text[at++];
        } else {
            out += letter->second;
            at += std::strlen(letter->first);
        }
    }
    return out;
}

void convertDecomposedFrenchUtf8(benchmark::State& state)
{
    convertEach(state, decomposed(frenchUtf8(static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(convertDecomposedFrenchUtf8)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The text kept as UTF-8 for today's readers: composed French is checked, and only checked.
void readerFrenchUtf8(benchmark::State& state)
{
    const std::string source = frenchUtf8(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(toReaderUtf8Text(text, SourceEncoding::automatic));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(readerFrenchUtf8)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// Greek, whose letters Windows-1252 lacks: each becomes "?" one character at
// a time, the blocks only carrying the spaces and punctuation between words.
void convertGreekUtf8(benchmark::State& state)
{
    const char* const words[] = {"και", "το", "της", "λόγος", "ἄνθρωπος", "θάλασσα", "ήλιος", "φως", "νύχτα"};
    std::mt19937 random(7);
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += words[random() % std::size(words)];
        text += random() % 10 == 0 ? ".\n" : " ";
    }
    convertEach(state, text);
}
BENCHMARK(convertGreekUtf8)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(onPlainPath<convertGreekUtf8>)->Name("convertGreekUtf8Plain")->Arg(16 << 20)->Unit(benchmark::kMillisecond);
// The same prose as classic Mac OS wrote it: guessed, then re-coded.
void convertFrenchMacRoman(benchmark::State& state)
{
    const std::string utf8 = frenchUtf8(static_cast<std::size_t>(state.range(0)));
    const iconv_t encoder = ::iconv_open("MACINTOSH//TRANSLIT", "UTF-8");
    std::string macRoman(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* out = macRoman.data();
    std::size_t outLeft = macRoman.size();
    ::iconv(encoder, &in, &inLeft, &out, &outLeft);
    ::iconv_close(encoder);
    macRoman.resize(macRoman.size() - outLeft);
    convertEach(state, macRoman);
}
BENCHMARK(convertFrenchMacRoman)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// French prose in UTF-16LE with its mark, made the handheld's text a
// mebibyte at a time as the source reader reads it: straight into
// Windows-1252, or to UTF-8 by iconv and then converted.
std::string frenchUtf16(std::size_t size)
{
    // The no-break space rather than the narrow one, which Windows-1252 lacks.
    std::string utf8 = frenchUtf8(size);
    for (std::size_t at = 0; (at = utf8.find("\u202F", at)) != std::string::npos; at += 2)
        utf8.replace(at, 3, "\u00A0");
    const iconv_t encoder = ::iconv_open("UTF-16LE", "UTF-8");
    std::string utf16(2 * utf8.size() + 2, '\0');
    utf16[0] = '\xFF';
    utf16[1] = '\xFE';
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* out = utf16.data() + 2;
    std::size_t outLeft = utf16.size() - 2;
    ::iconv(encoder, &in, &inLeft, &out, &outLeft);
    ::iconv_close(encoder);
    utf16.resize(utf16.size() - outLeft);
    return utf16;
}

template <bool straight>
void handheldFromUtf16(benchmark::State& state)
{
    const std::string source = frenchUtf16(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CharacterSetDecoder decoder(WideForm::utf16le);
        std::string text;
        constexpr std::size_t piece = std::size_t {1} << 20;
        for (std::size_t at = 0; at < source.size();) {
            const std::string_view bytes = std::string_view(source).substr(at, piece);
            const bool last = at + bytes.size() == source.size();
            at += straight ? decoder.decodeToWindows1252(bytes, last, text) : decoder.decode(bytes, last, text);
        }
        if (!straight)
            toHandheldText(text, SourceEncoding::automatic);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(handheldFromUtf16<true>)->Name("handheldFromUtf16Straight")->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(handheldFromUtf16<false>)->Name("handheldFromUtf16ThroughUtf8")->Arg(16 << 20)->Unit(benchmark::kMillisecond);


// What recognising UTF-8 costs texts that are not: a Latin-1 book stops at
// its first accented letter, an ASCII one is read once.
void keepLatin1(benchmark::State& state)
{
    convertEach(state, sampleBook(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(keepLatin1)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void keepAscii(benchmark::State& state)
{
    convertEach(state, std::string(static_cast<std::size_t>(state.range(0)), 'a'));
}
BENCHMARK(keepAscii)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The text as the conversion compresses it: LF line ends.
std::string sampleText(std::size_t size)
{
    SourceTextScanner scanner(std::size_t {1} << 40);
    const std::string book = sampleBook(size);
    scanner.feed(book.data(), book.size());
    return scanner.take();
}

// One core, record after record: what each thread of a conversion does.
void compressRecords(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    const std::string_view whole = text;
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (std::size_t at = 0; at < whole.size(); at += pdb::textRecordSize)
            palmDoc::compressRecord(whole.substr(at, pdb::textRecordSize), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(text.size());
}
BENCHMARK(compressRecords)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// One core, record after record: what each thread of a reading back does.
void decompressRecords(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    const std::string_view whole = text;
    std::vector<std::string> records;
    for (std::size_t at = 0; at < whole.size(); at += pdb::textRecordSize) {
        records.emplace_back();
        palmDoc::compressRecord(whole.substr(at, pdb::textRecordSize), records.back());
    }
    std::string out;
    out.reserve(text.size());
    for (auto _ : state) {
        out.clear();
        for (const std::string& record : records)
            palmDoc::decompressRecord(record, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text)
        state.SkipWithError("the records do not give the text back");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decompressRecords)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// Windows-1252 as UTF-8, one core: the other half of reading a book back.
void handheldAsUtf8(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        appendHandheldAsUtf8(text, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(handheldAsUtf8)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The whole compressed image, on every core.
void buildCompressedImage(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    const auto today = std::chrono::sys_days {std::chrono::year {2024} / 1 / 1};
    std::size_t size = 0;
    for (auto _ : state) {
        std::string copy = text;
        const std::string image = buildPDB(std::move(copy), "Livre", 1, today, Compression::palmDoc);
        size = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(text.size());
}
BENCHMARK(buildCompressedImage)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void readCompressedBook(benchmark::State& state)
{
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    const std::string book = buildPDB(text, "Livre", 1, std::chrono::sys_days {std::chrono::year {2024} / 1 / 1}, Compression::palmDoc);
    const BookInMemory bytes(book);
    for (auto _ : state) {
        std::string read;
        forEachTextPiece(bytes, readBookLayout(bytes), [&](std::string_view piece) { read += piece; });
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readCompressedBook)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// A French novel as read, hard-wrapped at 72 characters by a greedy
// wrapper: paragraphs between blank lines, some of them dialogue, and a
// "CHAPITRE" heading every 40 KB or so.
std::string wrappedNovel(std::size_t size)
{
    const char* const words[] = {"le",     "la",      "élève",  "rêve",   "Noël",  "cœur",   "garçon", "déjà",
                                 "forêt",  "maïs",    "l’Ève",  "à",      "peut-être", "château", "où", "et",
                                 "dans",   "pour",    "avec",   "était",  "fenêtre", "août",  "hôtel",  "très",
                                 "qu’il",  "demanda", "silence", "lumière", "chemin", "soir,", "matin.", "vers"};
    std::mt19937 random(11);
    std::string text;
    text.reserve(size + 4096);
    std::size_t nextHeading = 0;
    int chapter = 0;
    while (text.size() < size) {
        if (text.size() >= nextHeading) {
            text += "CHAPITRE " + std::to_string(++chapter) + "\n\n";
            nextHeading += 40 << 10;
        }
        std::string line = random() % 4 == 0 ? "—" : "";
        std::size_t lineLength = line.empty() ? 0 : 1; // in characters
        for (int i = 20 + static_cast<int>(random() % 120); i > 0; --i) {
            const std::string_view word = words[random() % std::size(words)];
            std::size_t length = 0;
            for (const char c : word)
                length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            if (lineLength > 0 && lineLength + 1 + length > 72) {
                text += line;
                text += '\n';
                line.clear();
                lineLength = 0;
            }
            if (lineLength > 0) {
                line += ' ';
                ++lineLength;
            }
            line += word;
            lineLength += length;
        }
        text += line;
        text += ".\n\n";
    }
    return text;
}

// Shapes a fresh copy of `source` each time; the copy is not timed.
void shapeEach(benchmark::State& state, const std::string& source, const ShapingOptions& options)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(shapeText(std::move(text), options));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

const std::string& novel(std::size_t size)
{
    static const std::string text = wrappedNovel(size);
    return text;
}

constexpr std::size_t novelSize = std::size_t {100} << 20;

// What --reflow and --bookmarks add to a conversion, on a 100 MB novel.
void reflowWithHeadings(benchmark::State& state)
{
    const HeadingRule rule = HeadingRule::builtIn(true);
    shapeEach(state, novel(novelSize), {.reflow = true, .headings = &rule, .utf8 = true});
}
BENCHMARK(reflowWithHeadings)->Unit(benchmark::kMillisecond)->UseRealTime();

void reflowWithPattern(benchmark::State& state)
{
    const HeadingRule rule = HeadingRule::pattern("^CHAPITRE [0-9]+$", true);
    shapeEach(state, novel(novelSize), {.reflow = true, .headings = &rule, .utf8 = true});
}
BENCHMARK(reflowWithPattern)->Unit(benchmark::kMillisecond)->UseRealTime();

void findHeadingsOnly(benchmark::State& state)
{
    const HeadingRule rule = HeadingRule::builtIn(true);
    shapeEach(state, novel(novelSize), {.reflow = false, .headings = &rule, .utf8 = true});
}
BENCHMARK(findHeadingsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    usePlainCodePaths(plainCodePathsAskedByEnvironment());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
