// Qt's own texts (standard buttons, file dialogs, page set-up) in German,
// like the rest of the program.
//
// Threads: main thread, once the QApplication exists.
#pragma once

// Installs Qt's German translation from Qt's translations folder
// (QLibraryInfo::TranslationsPath, qtbase_de.qm; Debian's
// qt6-translations-l10n). Returns false when the file is not there: Qt
// then speaks English, and the program runs on.
bool Load_QtGerman();
