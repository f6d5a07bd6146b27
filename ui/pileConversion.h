#pragma once

#include "bookBatch.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the window hears of a pile being converted on a worker thread: each
// book begun is told on the window's thread (for the progress dialog), the
// results are kept for the summary, and cancel() lets no new book begin.
class PileConversion : public BatchObserver {
public:
    // `begun` runs on the thread of `window` with the number (from 1) and the
    // source of each book begun.
    PileConversion(std::size_t total, QObject* window, std::function<void(std::size_t, const std::string&)> begun);

    // From any thread: the books begun are finished, no other is begun.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    bool starting(const std::string& source) override;
    void converted(const std::string& source, const ConversionResult& result) override;
    void failed(const std::string& source, const FailureReport& failure) override;

    struct Failure {
        std::string source;
        FailureReport report;
    };
    // Once the batch is over.
    std::size_t total() const { return total_; }
    std::size_t written() const;
    std::size_t notBegun() const;
    std::vector<Failure> failures() const;

private:
    std::size_t total_;
    QObject* window_;
    std::function<void(std::size_t, const std::string&)> begun_;
    std::atomic<bool> cancelled_ = false;
    mutable std::mutex mutex_;
    std::size_t started_ = 0;
    std::size_t written_ = 0;
    std::vector<Failure> failures_;
};

// "Livre 3 sur 12 : roman.txt"
QString bookProgressText(std::size_t number, std::size_t total, const QString& fileName);

// The summary's text: how many books are in `destination`, and how many
// files failed or were left by a cancel.
QString pileSummaryText(std::size_t written, std::size_t failed, std::size_t notBegun, const QString& destination);

// Each failed file, by its name, with what went wrong: the error box's text.
// Past `shownAtMost` files, their number only.
std::string pileFailuresText(const std::vector<PileConversion::Failure>& failures, std::size_t shownAtMost = 20);
