// The settings notebook "Einstellungen" (dialog 30000): ten pages that show
// the stored settings; "~OK" stores them all (Apply_Settings) and closes
// with 1, "Abbruch" closes with 2 and stores nothing, "~Hilfe" shows the
// help panel of the page on top.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

#include "config/gui/settings_pages.h"

class QLabel;
class QTabWidget;

class SettingsNotebook : public QDialog {
  Q_OBJECT
 public:
  // Builds the pages from the stored settings and applies the converter
  // rules once; centres itself. Not yet shown.
  explicit SettingsNotebook(QWidget* owner);

  const NotebookPages& Pages() const { return pages_; }
  QTabWidget* Notebook() const { return notebook_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build_Pages();
  void Show_StatusLine(int index);
  void Ok();
  void Help();

  NotebookPages pages_;
  QTabWidget* notebook_ = nullptr;
  QLabel* statusLine_ = nullptr;
};

// OK of the notebook: reads every page into the stored settings, writing
// each key as soon as its value is known, and applies the process priority
// (a refusal is shown with the DOS error report; everything else is stored
// all the same). Blocks for the profile writes and the driver search.
void Apply_Settings(const NotebookPages& pages);

// Command 504: runs the notebook modally over `owner`. Returns 1 after OK,
// 2 after "Abbruch" (or when closed otherwise).
int Run_SettingsNotebook(QWidget* owner);
