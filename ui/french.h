#pragma once

#include <QFileIconProvider>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStringList>

class QApplication;

// The program speaks French whatever the user's locale: its own texts, Qt's
// buttons and dialogs, the dates, sizes and file types its dialogs show, and
// the order in which they list names.
QLocale frenchLocale();

// Makes French the default locale and installs Qt's French translation.
// Returns false when that translation is missing; the program's own texts
// are French all the same.
bool speakFrench(QApplication& application);

// Names in French dictionary order ("Élan" before "Mon livre"), whatever the
// user's locale; letter case only breaks ties.
void sortFrench(QStringList& names);

// The file types the open-file dialog names: "Dossier", "Fichier txt", and
// "Fichier" for a name without extension. Qt's own French has no word for
// these, and the MIME comments it would show follow the user's locale.
class FrenchFileIconProvider : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override;
};

// Set on the open-file dialog's file system model: its size, type and date
// columns in French. The model itself formats sizes and dates with the
// system's locale and takes types from a provider that may have filled them
// before ours was set.
class FrenchFileDetails : public QIdentityProxyModel {
public:
    explicit FrenchFileDetails(QObject* parent = nullptr) : QIdentityProxyModel(parent) {}
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    FrenchFileIconProvider types_;
};
