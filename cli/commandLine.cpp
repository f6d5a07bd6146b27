/*
 * Turns the command line into an Invocation. getopt_long reads each option, and its value is
 * checked as it is read; then the date is settled, the remaining operands are collected, and the
 * option combinations are checked to pick one of the three working modes. -h and -V return at
 * once, before any later option, operand or combination is looked at. Every mistake is thrown as a
 * UsageError carrying the French text the user sees. The usage, version and help texts share the
 * same program name.
 */
#include "commandLine.h"

#include "chapterHeadings.h"

#include <charconv>
#include <getopt.h>

namespace {

constexpr const char* programName = "texte-vers-pdb-cli";

// Long options without a short form.
enum LongOnly { dateOption = 256, reflowOption, bookmarksOption, bookEncodingOption };

// Each long option returns the same code as its short form, and the long-only ones return values
// from 256 up, above any char, so one switch handles both. With optional_argument, getopt_long
// gives --bookmarks a pattern only when written as --bookmarks=MOTIF. The all-null entry ends the
// table.
constexpr option longOptions[] = {
    {"output-dir", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"compress", no_argument, nullptr, 'c'},
    {"extract", required_argument, nullptr, 'x'},
    {"encoding", required_argument, nullptr, 'e'},
    {"date", required_argument, nullptr, dateOption},
    {"reflow", no_argument, nullptr, reflowOption},
    {"bookmarks", optional_argument, nullptr, bookmarksOption},
    {"book-encoding", required_argument, nullptr, bookEncodingOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// Leading ":" makes getopt report a missing argument apart from an unknown option.
constexpr const char* shortOptions = ":o:j:cx:e:qhV";

std::string quoted(const std::string& text)
{
    return "« " + text + " »";
}

// The option as the user wrote it, for messages.
std::string optionName(int shortName, char** argv)
{
    // argv[optind - 1] is the element getopt_long has just read. A long form is cut at '=', so
    // "--jobs=x" is named "--jobs"; a short one is rebuilt from the letter getopt_long reports.
    const std::string written = argv[optind - 1];
    if (written.starts_with("--"))
        return written.substr(0, written.find('='));
    return std::string("-") + static_cast<char>(shortName);
}

unsigned parseJobs(const std::string& text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts no sign or spaces, and the end check refuses trailing text. So "8"
    // passes, while "+8", "8x", "0" and "2000" are refused, as is a number too big for unsigned.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 1024)
        throw UsageError("nombre de tâches incorrect : " + quoted(text) + " (un entier de 1 à 1024 est attendu)");
    return value;
}

// -e: auto, utf-8, windows-1252 (the bytes as they are), or any character
// set glibc's iconv knows, read in it and then taken as UTF-8.
void parseEncoding(const std::string& text, ConversionOptions& options)
{
    // The character set is cleared first, so a later -e replaces an earlier iconv character set
    // instead of keeping it.
    options.sourceCharacterSet.clear();
    if (text == "auto") {
        options.encoding = SourceEncoding::automatic;
    } else if (text == "utf-8" || text == "UTF-8" || text == "utf8") {
        options.encoding = SourceEncoding::utf8;
    } else if (text == "windows-1252" || text == "WINDOWS-1252" || text == "cp1252") {
        options.encoding = SourceEncoding::windows1252;
    } else if (canReadCharacterSet(text)) {
        options.encoding = SourceEncoding::automatic;
        options.sourceCharacterSet = text;
    } else {
        throw UsageError("codage inconnu : " + quoted(text) +
                         " (auto, utf-8, windows-1252, ou un codage que connaît iconv : iso-8859-15, "
                         "macintosh, cp850, cp437, iso-8859-1, utf-16...)");
    }
}

BookEncoding parseBookEncoding(const std::string& text)
{
    if (text == "windows-1252" || text == "WINDOWS-1252" || text == "cp1252")
        return BookEncoding::windows1252;
    if (text == "utf-8" || text == "UTF-8" || text == "utf8")
        return BookEncoding::utf8;
    throw UsageError("codage de livre inconnu : " + quoted(text) + " (windows-1252 ou utf-8)");
}

// An invalid pattern is wrong usage, told in the library's words.
void checkHeadingPattern(const std::string& pattern)
{
    // Building a rule and discarding it checks the pattern now, so a bad one stops the run as a
    // usage error before any file is read. Only the text is kept, in headingPattern.
    try {
        (void)HeadingRule::pattern(pattern, true);
    } catch (const ConversionError& error) {
        throw UsageError(error.what());
    }
}

// SOURCE_DATE_EPOCH: seconds since 1970 in UTC, as reproducible builds define it.
std::chrono::sys_days dateFromEpoch(const std::string& text)
{
    long long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0)
        throw UsageError("SOURCE_DATE_EPOCH incorrect : " + quoted(text) +
                         " (un nombre de secondes depuis le 1er janvier 1970 est attendu)");
    // The time is rounded down to its UTC day: 86399 gives 1970-01-01 and 86400 gives 1970-01-02.
    return std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds {std::chrono::seconds {seconds}});
}

// The header keeps a date as 32-bit seconds since 1970: its midnight must fit.
std::chrono::sys_days checkedBookDate(std::chrono::sys_days day, const std::string& written)
{
    using namespace std::chrono;
    const auto seconds = duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
    // 0xFFFFFFFF is 4294967295 seconds. 2106-02-07 is day 49710, whose midnight, 4294944000, fits;
    // the next midnight, 4295030400, does not.
    if (seconds < 0 || seconds > 0xFFFFFFFFLL)
        throw UsageError("date hors de la plage d'un livre PalmDOC : " + quoted(written) +
                         " (du 1970-01-01 au 2106-02-07)");
    return day;
}

} // namespace

std::chrono::sys_days parseDate(const std::string& text)
{
    using namespace std::chrono;
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    const char* const begin = text.data();
    const char* const end = text.data() + text.size();
    // The shape is checked slice by slice: ten characters, dashes at 4 and 7, and each field read
    // whole by from_chars. "2024-1-05" is refused for its length, while "2024-02-30" passes the
    // shape but fails date.ok().
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        std::from_chars(begin, begin + 4, y).ptr == begin + 4 &&
                        std::from_chars(begin + 5, begin + 7, m).ptr == begin + 7 &&
                        std::from_chars(begin + 8, end, d).ptr == end;
    // This is built even from a text of the wrong shape, but the !shaped test comes first, so its
    // value does not matter then.
    const year_month_day date {year {y}, month {m}, day {d}};
    if (!shaped || !date.ok())
        throw UsageError("date incorrecte : " + quoted(text) + " (AAAA-MM-JJ est attendu)");
    return sys_days {date};
}

Invocation parseCommandLine(int argc, char** argv, const char* sourceDateEpoch)
{
    Invocation invocation;
    bool manyBooks = false;
    bool extract = false;
    bool jobsGiven = false;
    const char* date = nullptr;

    opterr = 0; // our own messages, in French
    optind = 0; // a fresh scan, even when called twice
    for (;;) {
        int longIndex = -1;
        const int option = ::getopt_long(argc, argv, shortOptions, longOptions, &longIndex);
        if (option == -1)
            break;
        switch (option) {
        case 'o':
            // -o may be given more than once; the last directory wins, as with every value stored
            // in this switch.
            manyBooks = true;
            invocation.outputDirectory = optarg;
            break;
        case 'j':
            invocation.jobs = parseJobs(optarg);
            jobsGiven = true;
            break;
        case 'c':
            invocation.options.compress = true;
            break;
        case 'x':
            extract = true;
            invocation.bookToExtract = optarg;
            break;
        case 'e':
            parseEncoding(optarg, invocation.options);
            break;
        case dateOption:
            date = optarg;
            break;
        case reflowOption:
            invocation.options.reflow = true;
            break;
        case bookmarksOption:
            invocation.bookmarksGiven = true;
            invocation.options.bookmarks = true;
            // Without a value the pattern is empty, meaning the built-in headings, so a later bare
            // --bookmarks clears a pattern given earlier.
            invocation.options.headingPattern = optarg != nullptr ? optarg : "";
            if (optarg != nullptr)
                checkHeadingPattern(optarg);
            break;
        case bookEncodingOption:
            invocation.options.bookEncoding = parseBookEncoding(optarg);
            break;
        case 'q':
            invocation.quiet = true;
            break;
        case 'h':
            // This returns before the operands are collected and the combinations checked, so "-h"
            // with any other arguments still gives help. Options after it are not read, but those
            // before it have already been checked.
            invocation.mode = Invocation::Mode::help;
            return invocation;
        case 'V':
            invocation.mode = Invocation::Mode::version;
            return invocation;
        case ':':
            // This case is reached for a missing value only because shortOptions starts with ':'.
            // The default case covers unknown options, for which getopt_long returns '?'.
            throw UsageError("l'option " + optionName(optopt, argv) + " demande une valeur");
        default:
            throw UsageError("option inconnue : " + optionName(optopt, argv));
        }
    }
    // By default, GNU getopt_long moves operands behind the options as it scans, so everything
    // from optind on is an operand, wherever it stood.
    invocation.operands.assign(argv + optind, argv + argc);

    // --date wins over SOURCE_DATE_EPOCH, and either is checked against the header's range. today
    // becomes a function that returns that fixed day; with neither, today is left as Invocation
    // set it.
    if (date != nullptr) {
        const auto day = checkedBookDate(parseDate(date), date);
        invocation.options.today = [day] { return day; };
    } else if (sourceDateEpoch != nullptr) {
        const auto day = checkedBookDate(dateFromEpoch(sourceDateEpoch), sourceDateEpoch);
        invocation.options.today = [day] { return day; };
    }

    const std::size_t count = invocation.operands.size();
    // These checks run in this order, so only the first broken rule is reported: "-o d -x b.pdb"
    // is refused for -o with -x, whatever the operands.
    if (manyBooks && extract)
        throw UsageError("les options -o et -x ne vont pas ensemble");
    if (jobsGiven && !manyBooks)
        throw UsageError("l'option -j ne sert qu'avec -o");
    // With -x, -e chooses how the book is read, so a character set for iconv has no use there.
    if (extract && !invocation.options.sourceCharacterSet.empty())
        throw UsageError("avec -x, -e prend auto, utf-8 ou windows-1252");
    if (extract && invocation.options.compress)
        throw UsageError("les options -c et -x ne vont pas ensemble");
    if (extract && (invocation.options.reflow || !invocation.options.headingPattern.empty()))
        throw UsageError("avec -x, --bookmarks ne prend pas de motif et --reflow ne sert pas");
    if (extract) {
        // -x takes the book as its option value, so the operands hold at most the output; with
        // none, the text goes to standard output.
        if (count > 1)
            throw UsageError("trop d'arguments : -x prend un livre et au plus une sortie");
        invocation.mode = Invocation::Mode::extract;
    } else if (manyBooks) {
        if (count == 0)
            throw UsageError("aucun fichier à convertir");
        invocation.mode = Invocation::Mode::manyBooks;
    } else {
        if (count < 3)
            throw UsageError("il manque des arguments : SOURCE, NOM_DU_LIVRE et REPERTOIRE sont attendus");
        if (count > 3)
            throw UsageError("trop d'arguments : SOURCE, NOM_DU_LIVRE et REPERTOIRE sont attendus (ou -o pour plusieurs livres)");
        invocation.mode = Invocation::Mode::oneBook;
    }
    return invocation;
}

std::string shortUsage()
{
    return std::string("Usage : ") + programName + " [OPTION]... SOURCE NOM_DU_LIVRE REPERTOIRE\n" +
           "Essayez « " + programName + " --help » pour plus d'informations.\n";
}

std::string versionText()
{
    // TVP_VERSION is added to a std::string, so it must expand to a string or a character pointer.
    return std::string(programName) + " " + TVP_VERSION;
}

std::string helpText()
{
    // These are raw string literals with programName spliced between them. The usage lines,
    // options and exit codes listed here describe what parseCommandLine accepts and what
    // convertMany returns.
    return std::string("Usage : ") + programName + R"( [OPTION]... SOURCE NOM_DU_LIVRE REPERTOIRE
  ou : )" + programName + R"( [OPTION]... -o REPERTOIRE FICHIER...
  ou : )" + programName + R"( [OPTION]... -x LIVRE.pdb [SORTIE]

Convertit le fichier texte SOURCE en livre PalmDOC REPERTOIRE/NOM_DU_LIVRE.pdb,
que les lecteurs de documents des ordinateurs de poche Palm ouvrent.
Un texte UTF-8 est converti dans le jeu de caractères du Palm (Windows-1252).

  -o, --output-dir=REPERTOIRE  convertit chaque FICHIER en REPERTOIRE/NOM.pdb,
                                 NOM étant le nom du fichier sans sa dernière
                                 extension
  -j, --jobs=N                 avec -o, N fils de travail pour les livres et
                                 leur compression (par défaut : un par cœur)
  -c, --compress               écrit un livre compressé (compression PalmDOC)
  -x, --extract=LIVRE.pdb      écrit le texte du livre dans SORTIE (la sortie
                                 standard si SORTIE est absent ou « - »), en UTF-8
  -e, --encoding=CODAGE        codage du texte source : auto (par défaut : UTF-8
                                 s'il est valide ou presque, sinon le codage
                                 occidental où il se lit le mieux, Windows-1252,
                                 ISO-8859-15, MacRoman ou CP850), utf-8 ou
                                 windows-1252 (octets gardés tels quels), ou
                                 tout codage que connaît iconv (iso-8859-15,
                                 macintosh, cp850, cp437, utf-16...; utf-16
                                 sans marque : ordre des octets deviné) ; sauf
                                 avec windows-1252, un texte UTF-16 ou UTF-32
                                 est reconnu à sa marque d'ordre des octets ;
                                 avec -x, lecture du livre : auto (UTF-8 si son
                                 texte en est, sinon Windows-1252), utf-8 (forcé)
                                 ou windows-1252 (écrit les octets du livre)
      --book-encoding=CODAGE   texte rangé dans le livre : windows-1252 (par
                                 défaut, pour les Palm) ou utf-8 (pour les
                                 liseuses récentes : FBReader, KOReader, calibre)
      --reflow                 recolle les lignes coupées à largeur fixe en
                                 paragraphes
      --bookmarks[=MOTIF]      un signet par titre de chapitre (Chapitre III,
                                 Première partie, Épilogue, un nombre seul...)
                                 ou par ligne qui correspond au MOTIF
                                 (expression régulière Perl, en UTF-8) ; avec
                                 -x, liste les signets du livre (position,
                                 tabulation, nom) au lieu du texte, les
                                 caractères de contrôle d'un nom écrits \n,
                                 \t... ou en octal (\033) et \ écrit \\
      --date=AAAA-MM-JJ        date écrite dans le livre, de 1970-01-01 à
                                 2106-02-07 (par défaut : SOURCE_DATE_EPOCH
                                 s'il est défini, sinon la date du jour)
  -q, --quiet                  n'affiche que les erreurs
  -h, --help                   affiche cette aide et quitte
  -V, --version                affiche la version et quitte

Un livre existant est remplacé sans question ; en cas d'échec, l'ancien reste
intact. Les signets aident sur les Palm, mais FBReader 0.12 et LibreOffice
lisent mal un livre qui en a : ils ne sont écrits que sur demande.

Code de retour : 0 si tout a réussi, 1 si une conversion a échoué, 2 en cas
d'erreur d'utilisation.

Exemples :
  )" + programName + R"( roman.txt Roman ~/palm
  )" + programName + R"( -c -o ~/palm livres/*.txt
  )" + programName + R"( --reflow --bookmarks --book-encoding=utf-8 roman.txt Roman ~/livres
  )" + programName + R"( -x ~/palm/Roman.pdb roman-relu.txt)";
}
