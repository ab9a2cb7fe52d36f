#include "shell/gui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool Load_QtGerman() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  // A German user interface whatever the session's language: Qt's own
  // words must match ours.
  if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  // Dates and numbers in Qt's dialogs (the page set-up's margins) too.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  return true;
}
