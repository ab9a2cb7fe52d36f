// The film dialog "Wolkenfilm": saved pictures chosen from the list are
// appended to a new or existing cloud film by the film thread.
#include "config/records.h"
#include "output/flc_file.h"
#include "output/gui/dialog_common.h"
#include "output/gui/output_dialogs.h"
#include "output/gui/output_jobs.h"
#include "platform/return_codes.h"
#include "shell/error_reports.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include "shell/gui/help.h"
#include "shell/gui/qt_ui.h"
#include "ui_film_dialog.h"

namespace {

constexpr int kFilmHelpPanel = 22000;

struct FilmDialog {
  Ui::FilmDialog ui;
  QDialog* dialog = nullptr;
  std::vector<std::string> lines;
  QTimer poll;
};

QString Info_Line() {
  return QString::asprintf("Bildgröße: %d x %d Pixel; Bildrate: %d Bild(er) pro Sekunde", static_cast<int>(filmWidth),
                           static_cast<int>(filmHeight), static_cast<int>(filmFrameRate));
}

// The list, both selection buttons and "Abbruch"; "an Film anhängen ..."
// follows the selection.
void Enable_Controls(FilmDialog& d, bool enabled) {
  d.ui.id22001->setEnabled(enabled);
  d.ui.id22002->setEnabled(enabled);
  d.ui.id22003->setEnabled(enabled);
  d.ui.id22005->setEnabled(enabled);
  // Appending also needs a selection: enabled = true with nothing selected still leaves this
  // button off.
  d.ui.id22004->setEnabled(enabled && !d.ui.id22001->selectedItems().isEmpty());
}

// The film file: an open dialog that also takes a new name (the film is
// created then).
QString Choose_Film(QWidget* owner) {
  QFileDialog files(owner, QStringLiteral("Wolkenfilm"), QDir::currentPath(),
                    QStringLiteral("Wolkenfilme (*.FLC *.flc)"));
  files.setObjectName("filmFileDialog");
  files.setAcceptMode(QFileDialog::AcceptSave);
  files.setFileMode(QFileDialog::AnyFile);
  // An existing film is appended to, not replaced, so the usual overwrite question would mislead.
  files.setOption(QFileDialog::DontConfirmOverwrite, true);
  files.setOption(QFileDialog::DontUseNativeDialog, true);
  // A name typed without an extension gets one: "clouds" becomes "clouds.FLC".
  files.setDefaultSuffix(QStringLiteral("FLC"));
  Centre_Window(&files);
  // The empty string stands for a cancelled choice; On_Append tests for it.
  if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return QString();
  return files.selectedFiles().front();
}

void On_Finished(FilmDialog& d) {
  // Stop the timer before anything else: the message box below runs its own event loop, in which
  // another tick would enter this function again.
  d.poll.stop();
  // Taking the outcome also joins the ended thread, releases the frame bitmap and clears the
  // messages for the next film.
  const JobOutcome outcome = Take_FilmOutcome();
  d.ui.id22007->setText(Info_Line());
  if (!outcome.messages.empty()) {
    QString text;
    for (const std::string& m : outcome.messages) text += QString::fromStdString(m) + "\n";
    Show_OutputMessage(d.dialog, text.trimmed(), true);
  }
  d.ui.id22001->clearSelection();
  Enable_Controls(d, true);
  d.ui.id22004->setEnabled(false);
}

void On_Append(FilmDialog& d) {
  Enable_Controls(d, false);
  d.ui.id22004->setEnabled(false);
  const PictureList pictures = Selected_Pictures(d.ui.id22001, d.lines);
  if (Film_JobRunning()) {
    Show_OutputMessage(d.dialog, QStringLiteral("Es wird noch ein Wolkenfilm geschrieben. Bitte warten, bis er fertig ist."),
                       true);
    Enable_Controls(d, true);
    return;
  }
  const QString path = Choose_Film(d.dialog);
  if (path.isEmpty() || pictures.empty()) {
    Enable_Controls(d, true);
    return;
  }
  FilmWriter film;
  std::string refusal;
  // The window must not stand still while another program appends to the
  // film: a short wait, then the refusal tells the user to try again.
  const int opened = Open_Film(path.toStdString(), filmWidth, filmHeight, filmFrameRate, film, refusal,
                               std::chrono::milliseconds(500));
  if (opened < 0) {
    Show_OutputMessage(d.dialog, QString::fromStdString(refusal), true);
  } else if (opened > 0) {
    Dos_Error_Report(Os2_FromErrno(opened));
  }
  if (opened != 0) {
    Enable_Controls(d, true);
    return;
  }
  // An existing film keeps its size and rate; they become the settings.
  filmWidth = film.width;
  filmHeight = film.height;
  filmFrameRate = film.frameRate;
  std::vector<std::string> paths;
  for (const PictureEntry& e : pictures) paths.emplace_back(e.fileName);
  if (!Start_FilmJob(std::move(film), std::move(paths))) {
    Enable_Controls(d, true);
    return;
  }
  d.ui.id22007->setText(Info_Line() + QStringLiteral(" - der Film wird geschrieben ..."));
  // The thread writes on its own: the list, the selection and "Abbruch"
  // are the user's again at once (closing does not wait for the film);
  // "an Film anhängen ..." waits for the film to be finished.
  Enable_Controls(d, true);
  d.ui.id22004->setEnabled(false);
  d.poll.start(50);
}

}  // namespace

void Run_FilmDialog(QWidget* owner) {
  Offer_SavingCurrentFax(owner);
  QDialog dialog(owner);
  FilmDialog d;
  d.dialog = &dialog;
  d.ui.setupUi(&dialog);
  d.lines = Fill_PictureListWidget(d.ui.id22001);
  d.ui.id22004->setEnabled(false);
  d.ui.id22007->setText(Info_Line());
  if (Film_JobRunning()) {
    // A film of an earlier opening is still being written: the list may
    // be looked at, a new film waits for it.
    d.poll.start(50);
  }

  QObject::connect(&d.poll, &QTimer::timeout, &dialog, [&d] {
    if (!Film_JobRunning()) On_Finished(d);
  });
  QObject::connect(d.ui.id22001, &QListWidget::itemSelectionChanged, &dialog, [&d] {
    if (!d.poll.isActive()) d.ui.id22004->setEnabled(!d.ui.id22001->selectedItems().isEmpty());
  });
  QObject::connect(d.ui.id22001, &QListWidget::itemActivated, &dialog, [&d] {
    if (d.ui.id22004->isEnabled()) On_Append(d);
  });
  QObject::connect(d.ui.id22002, &QPushButton::clicked, &dialog, [&d] { d.ui.id22001->selectAll(); });
  QObject::connect(d.ui.id22003, &QPushButton::clicked, &dialog, [&d] { d.ui.id22001->clearSelection(); });
  QObject::connect(d.ui.id22004, &QPushButton::clicked, &dialog, [&d] { On_Append(d); });
  QObject::connect(d.ui.id22005, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(d.ui.id22006, &QPushButton::clicked, &dialog, [] { Help_ShowPanel(kFilmHelpPanel); });

  Centre_Window(&dialog);
  dialog.exec();
}
