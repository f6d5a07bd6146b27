/*
 * Tallies a pile's books under one mutex as the worker thread begins, writes or fails each one,
 * and passes each begun book's number to the window's thread as a queued call. Once the batch is
 * over, the window reads the tallies and failures back to build the summary and error-box texts.
 */
#include "pileConversion.h"

#include <QFile>
#include <QMetaObject>

PileConversion::PileConversion(std::size_t total, QObject* window,
                               std::function<void(std::size_t, const std::string&)> begun)
    : total_(total), window_(window), begun_(std::move(begun))
{
}

bool PileConversion::starting(const std::string& source)
{
    // An atomic read with no lock. Refusing here leaves started_ as it is, so this book is counted
    // by notBegun().
    if (cancelled_)
        return false;
    std::size_t number = 0;
    {
        const std::lock_guard lock(mutex_);
        // Numbers come from 1: the first book begun gets 1, the second 2.
        number = ++started_;
    }
    // The lambda holds its own copies of begun_ and source, so the queued call does not use the
    // caller's string or this object's member once it has returned.
    QMetaObject::invokeMethod(
        window_, [begun = begun_, number, source] { begun(number, source); }, Qt::QueuedConnection);
    return true;
}

void PileConversion::converted(const std::string&, const ConversionResult&)
{
    const std::lock_guard lock(mutex_);
    ++written_;
}

void PileConversion::failed(const std::string& source, const FailureReport& failure)
{
    const std::lock_guard lock(mutex_);
    failures_.push_back({source, failure});
}

std::size_t PileConversion::written() const
{
    const std::lock_guard lock(mutex_);
    return written_;
}

std::size_t PileConversion::notBegun() const
{
    const std::lock_guard lock(mutex_);
    // With 12 books and a cancel after the fifth has begun, 12 - 5 gives 7 left.
    return total_ - started_;
}

std::vector<PileConversion::Failure> PileConversion::failures() const
{
    const std::lock_guard lock(mutex_);
    return failures_;
}

namespace {

QString fileNameOf(const std::string& path)
{
    // Gives the last non-empty piece after '/', so "/livres/roman.txt" and "/livres/roman.txt/"
    // both give "roman.txt".
    return QFile::decodeName(QByteArray::fromStdString(path)).section(QLatin1Char('/'), -1, -1,
                                                                      QString::SectionSkipEmpty);
}

} // namespace

QString bookProgressText(std::size_t number, std::size_t total, const QString& fileName)
{
    return QStringLiteral("Livre %1 sur %2 : %3").arg(number).arg(total).arg(fileName);
}

QString pileSummaryText(std::size_t written, std::size_t failed, std::size_t notBegun, const QString& destination)
{
    // Chooses a wording for zero, one or several books, so one book never reads as plural.
    QString text = written == 0   ? QStringLiteral("Aucun livre sauvegardé dans %1.").arg(destination)
                   : written == 1 ? QStringLiteral("1 livre sauvegardé dans %1.").arg(destination)
                                  : QStringLiteral("%1 livres sauvegardés dans %2.").arg(written).arg(destination);
    if (failed > 0)
        text += failed == 1 ? QStringLiteral("\n1 fichier n'a pas pu être transformé.")
                            : QStringLiteral("\n%1 fichiers n'ont pas pu être transformés.").arg(failed);
    if (notBegun > 0)
        text += notBegun == 1 ? QStringLiteral("\nAnnulé : 1 fichier non transformé.")
                              : QStringLiteral("\nAnnulé : %1 fichiers non transformés.").arg(notBegun);
    return text;
}

std::string pileFailuresText(const std::vector<PileConversion::Failure>& failures, std::size_t shownAtMost)
{
    std::string text;
    // Lists the failures in order, stopping after the first shownAtMost.
    for (std::size_t i = 0; i < failures.size() && i < shownAtMost; ++i) {
        const auto& [source, report] = failures[i];
        if (!text.empty())
            text += '\n';
        text += fileNameOf(source).toStdString() + " : ";
        // A failure on another file than the source (the book, its folder) names that one too.
        if (!report.namesItsFiles && !report.path.empty() && report.path != source)
            text += report.path + " : ";
        text += withFullStop(report.message);
    }
    if (failures.size() > shownAtMost) {
        // With 23 failures and 20 shown, 3 remain and the text ends "et 3 autres fichiers.".
        const std::size_t more = failures.size() - shownAtMost;
        text += "\n" + (more == 1 ? std::string("et 1 autre fichier.") : "et " + std::to_string(more) + " autres fichiers.");
    }
    return text;
}
