// Printing: the printer choice over the CUPS queues, the print dialog
// "Drucken" (for the current picture and for a series) and the print list
// "Druckliste".
#include "config/profile_store.h"
#include "config/records.h"
#include "engine/reception_state.h"
#include "output/gui/dialog_common.h"
#include "output/gui/output_dialogs.h"
#include "output/gui/output_jobs.h"
#include "shell/image_store.h"
#include "shell/ui.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <map>
#include <optional>

#include "shell/gui/qt_ui.h"
#include "ui_print_dialog.h"
#include "ui_print_list_dialog.h"
#include "ui_printer_choice_dialog.h"

namespace {

constexpr int kMenuPrint = 204;
constexpr int kBarPrint = 9802;
constexpr const char* kNoPrinter = "kein Drucker ausgewählt...";
// Stands in for a file name. The picture travels as an image in memory, so this text only names
// the document and is not opened as a file.
constexpr const char* kCurrentLabel = "aktuelles KIVO";

// Job properties chosen under "Druckereinstellungen ..." for each queue;
// they last for the program's run.
std::map<std::string, QPageLayout> jobProperties;

// The four printer values of a CUPS queue. The old spooler's driver names
// were "DRIVER.Device"; a CUPS queue has a driver (its PPD's make and
// model) instead, so the queue's driver name reads "CUPS.<make and model>"
// and the device is its model. A raw queue has no model: its name stands
// in, so that it can still be chosen.
struct PrinterValues {
  std::string address;  // "KIVO-LogAdr": the queue name
  std::string driver;   // "KIVO-Drivername"
  std::string device;   // "KIVO-Devicename"
  std::string printer;  // "KIVO-Printer": the queue's first printer (the queue itself)
};

// The driver name is cut at its first dot, the one the prefix brings, so dots in the model stay in
// the device. A model "Laser 2.5" gives "CUPS.Laser 2.5", which splits into driver "CUPS" and
// device "Laser 2.5".
PrinterValues Values_Of(const QPrinterInfo& info) {
  const QString model = info.makeAndModel().isEmpty() ? info.printerName() : info.makeAndModel();
  const std::string driverName = "CUPS." + model.toStdString();
  const std::size_t dot = driverName.find('.');
  PrinterValues v;
  v.address = info.printerName().toStdString();
  v.driver = driverName.substr(0, dot);
  v.device = dot == std::string::npos ? std::string() : driverName.substr(dot + 1);
  v.printer = info.printerName().toStdString();
  return v;
}

// Only a label for the list. Queues are found again by their row or printer name, so two equal
// descriptions do no harm.
QString Line_Of(const QPrinterInfo& info) {
  return info.description().isEmpty() ? info.printerName() : info.description();
}

// The fields start empty, and the callers take an empty address, driver or device to mean that
// nothing is stored.
PrinterValues Stored_Values() {
  PrinterValues v;
  Read_ProfileText(kKeyPrinterAddress, v.address);
  Read_ProfileText(kKeyPrinterDriver, v.driver);
  Read_ProfileText(kKeyPrinterDevice, v.device);
  Read_ProfileText(kKeyPrinterQueue, v.printer);
  return v;
}

// ------------------------------------------------------------ printer choice

struct ChoiceDialog {
  Ui::PrinterChoiceDialog ui;
  // Element i belongs to row i of the list widget. Both are filled in the same loop when the
  // dialog opens, so neither may be sorted or changed alone.
  QList<QPrinterInfo> queues;
};

// The pointer leads into d.queues and holds only while that list is left unchanged. With no
// current row (-1) the result is null, which both callers treat as nothing to do.
const QPrinterInfo* Selected_Queue(ChoiceDialog& d) {
  const int row = d.ui.id21001->currentRow();
  if (row < 0 || row >= d.queues.size()) return nullptr;
  return &d.queues[row];
}

// Starts from the layout kept for this queue, if there is one, and stores the new one only on
// acceptance. It is stored at once, so it stays even when the printer choice itself is then
// cancelled.
void Show_JobProperties(ChoiceDialog& d, QWidget* owner) {
  const QPrinterInfo* queue = Selected_Queue(d);
  if (queue == nullptr) return;
  QPrinter printer(*queue, QPrinter::HighResolution);
  const std::string name = queue->printerName().toStdString();
  if (auto kept = jobProperties.find(name); kept != jobProperties.end()) printer.setPageLayout(kept->second);
  QPageSetupDialog setup(&printer, owner);
  setup.setObjectName("jobProperties");
  if (setup.exec() == QDialog::Accepted) jobProperties[name] = printer.pageLayout();
}

// Serves both the button and an activated row. Without a selected queue nothing is written and the
// dialog stays open.
void Take_Choice(ChoiceDialog& d, QDialog& dialog) {
  const QPrinterInfo* queue = Selected_Queue(d);
  if (queue == nullptr) return;
  const PrinterValues v = Values_Of(*queue);
  Write_ProfileText(kKeyPrinterAddress, v.address);
  Write_ProfileText(kKeyPrinterDriver, v.driver);
  Write_ProfileText(kKeyPrinterDevice, v.device);
  Write_ProfileText(kKeyPrinterQueue, v.printer);
  // Accepting only ends the dialog's event loop once this handler returns, so the lines below
  // still run.
  dialog.accept();
  printerConfigured = 1;
  Menu_Enable(kMenuPrint, true);
  // The menu entry needs just a printer, but the bar's button also needs at least one received
  // line.
  Bar_Enable(kBarPrint, imageStore.lineCount.load() > 0);
}

// ------------------------------------------------------------ print dialog

// Shows the print dialog for `pictures` (stamped with `start` in its
// "Dokument:" line) and starts the job. Returns true when a job was
// started.
bool Run_PrintDialog(QWidget* owner, std::vector<PrintPicture> pictures, const DateTime& start) {
  QDialog dialog(owner);
  Ui::PrintDialog ui;
  ui.setupUi(&dialog);
  const PrinterValues stored = Stored_Values();
  // A stored device is the sign that a printer was chosen. Without one the queue button stays off
  // and only the PDF way is open.
  const bool printer = !stored.device.empty();
  ui.id20001->setText(printer ? QString::asprintf("%s an %s", stored.device.c_str(), stored.address.c_str())
                             : QString::fromUtf8(kNoPrinter));
  // Padded to two digits: a start at 9:05 reads "KIVO-Bild [09:05]".
  ui.id20002->setText(QString::asprintf("KIVO-Bild [%02d:%02d]", start.hours, start.minutes));
  ui.id20006->setEnabled(printer);
  ui.id20003->setValue(1);

  PrintRequest request;
  bool started = false;
  // Captures the locals by reference, which holds because the buttons can call it only while
  // dialog.exec() below is running.
  const auto start_job = [&](bool pdf) {
    // Off while the job is prepared. The early returns set it back to `printer` rather than to
    // true, or a user without a printer could print after cancelling the PDF file choice.
    ui.id20006->setEnabled(false);
    request.copies = ui.id20003->value();
    // The two check boxes count for the whole series. They are read at each attempt, so changes
    // made after a cancelled file choice take effect.
    for (PrintPicture& p : pictures) {
      p.doubleSize = ui.id20004->isChecked();
      p.noBorder = ui.id20005->isChecked();
    }
    if (pdf) {
      QFileDialog files(&dialog, QStringLiteral("Als PDF speichern"), QDir::currentPath(),
                        QStringLiteral("PDF-Dateien (*.pdf)"));
      files.setObjectName("pdfFileDialog");
      files.setAcceptMode(QFileDialog::AcceptSave);
      files.setOption(QFileDialog::DontUseNativeDialog, true);
      files.setDefaultSuffix(QStringLiteral("pdf"));
      Centre_Window(&files);
      if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) {
        ui.id20006->setEnabled(printer);
        return;
      }
      // A path that is not empty is what makes the print thread write one PDF instead of printing
      // to a queue.
      request.pdfPath = files.selectedFiles().front().toStdString();
    } else {
      request.queue = stored.address;
      // The address is the queue's printer name, the same key under which Show_JobProperties files
      // the layout.
      if (auto kept = jobProperties.find(stored.address); kept != jobProperties.end()) {
        request.pageLayout = kept->second;
      }
    }
    // Copied, not moved, so that the pictures are still there for another click when the start is
    // refused.
    request.pictures = pictures;
    if (!Start_PrintJob(std::move(request))) {
      Show_OutputMessage(&dialog, QStringLiteral("Es wird noch gedruckt. Bitte warten, bis der Druckauftrag beendet ist."),
                         true);
      ui.id20006->setEnabled(printer);
      return;
    }
    started = true;
    dialog.accept();
  };
  QObject::connect(ui.id20006, &QPushButton::clicked, &dialog, [&] { start_job(false); });
  QObject::connect(ui.id20008, &QPushButton::clicked, &dialog, [&] { start_job(true); });
  QObject::connect(ui.id20007, &QPushButton::clicked, &dialog, &QDialog::reject);
  Centre_Window(&dialog);
  dialog.exec();
  return started;
}

// Messages of a print job that has ended, shown once.
void Report_PrintOutcome(QWidget* owner) {
  // Taking the outcome also joins the finished thread and empties the stored messages. While a job
  // runs it yields an empty outcome, so callers check for the end first.
  const JobOutcome outcome = Take_PrintOutcome();
  if (outcome.messages.empty()) return;
  QString text;
  for (const std::string& m : outcome.messages) text += QString::fromStdString(m) + "\n";
  Show_OutputMessage(owner, text.trimmed(), true);
}

// ------------------------------------------------------------ print list

struct ListDialog {
  Ui::PrintListDialog ui;
  QDialog* dialog = nullptr;
  std::vector<std::string> lines;
  QTimer poll;
};

// With `idle` false the closing button id6103 goes off too; the selection handler in Run_PrintList
// reads that button as its idle sign.
void Enable_ListButtons(ListDialog& d, bool idle) {
  d.ui.id6103->setEnabled(idle);
  d.ui.id6104->setEnabled(idle);
  d.ui.id6105->setEnabled(idle);
  d.ui.id6102->setEnabled(idle && !d.ui.id6101->selectedItems().isEmpty());
}

void On_PrintSeries(ListDialog& d) {
  // Activating a row also leads here, even while the print button is off, so the button's state is
  // checked again.
  if (!d.ui.id6102->isEnabled()) return;
  Enable_ListButtons(d, false);
  d.ui.id6102->setEnabled(false);
  // The selection is turned into entries before the question about saving, so the answer cannot
  // alter the series.
  const PictureList entries = Selected_Pictures(d.ui.id6101, d.lines);
  Offer_SavingCurrentFax(d.dialog);
  std::vector<PrintPicture> pictures;
  for (const PictureEntry& e : entries) {
    // The image stays null, which makes the print thread read each file when its turn comes. The
    // file name therefore serves as path and document name.
    PrintPicture p;
    p.fileName = e.fileName;
    pictures.push_back(std::move(p));
  }
  // The document is named after the latest reception, as a single print
  // of the current picture is; the list's own pictures carry their names.
  if (!pictures.empty() && Run_PrintDialog(d.dialog, std::move(pictures), Reception_StartTime())) {
    // The buttons stay off here; the timer's handler turns them on when the job has ended.
    d.poll.start(50);
    return;
  }
  // Reached with an empty series or when the print dialog closed without starting a job.
  Enable_ListButtons(d, true);
}

}  // namespace

void Run_PrinterChoice(QWidget* owner) {
  QDialog dialog(owner);
  ChoiceDialog d;
  d.ui.setupUi(&dialog);
  d.queues = QPrinterInfo::availablePrinters();
  const PrinterValues stored = Stored_Values();
  // The stored queue itself; else the last queue whose driver begins
  // with the stored driver name; else the first.
  int byQueue = -1, byDriver = -1;
  for (int i = 0; i < d.queues.size(); ++i) {
    d.ui.id21001->addItem(Line_Of(d.queues[i]));
    const PrinterValues v = Values_Of(d.queues[i]);
    if (!stored.address.empty() && v.address == stored.address) byQueue = i;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // An empty stored name would match every queue and is ruled out first.
    if (!stored.driver.empty() && v.driver.rfind(stored.driver, 0) == 0) byDriver = i;
  }
  // With the stored queue in row 1 and a driver match in row 2, row 1 wins; without the stored
  // queue it is row 2, without either row 0, and -1 for an empty list.
  const int select = byQueue >= 0 ? byQueue : byDriver >= 0 ? byDriver : (d.queues.isEmpty() ? -1 : 0);
  if (select >= 0) d.ui.id21001->setCurrentRow(select);
  d.ui.id21002->setEnabled(!d.queues.isEmpty());
  d.ui.id21003->setEnabled(!d.queues.isEmpty());
  QObject::connect(d.ui.id21002, &QPushButton::clicked, &dialog, [&] { Take_Choice(d, dialog); });
  QObject::connect(d.ui.id21001, &QListWidget::itemActivated, &dialog, [&] { Take_Choice(d, dialog); });
  QObject::connect(d.ui.id21003, &QPushButton::clicked, &dialog, [&] { Show_JobProperties(d, &dialog); });
  QObject::connect(d.ui.id21004, &QPushButton::clicked, &dialog, &QDialog::reject);
  Centre_Window(&dialog);
  dialog.exec();
}

void Print_CurrentPicture(QWidget* owner) {
  if (Print_JobRunning()) {
    Show_OutputMessage(owner, QStringLiteral("Es wird noch gedruckt. Bitte warten, bis der Druckauftrag beendet ist."),
                       true);
    return;
  }
  // Messages left by an earlier job must be shown now, because starting the next job clears them.
  Report_PrintOutcome(owner);
  const std::uint32_t lines = imageStore.lineCount.load();
  // Copied before the dialog opens, so lines received while the user decides are not part of the
  // print.
  PrintPicture p = Store_PrintPicture(lines);
  p.fileName = kCurrentLabel;
  if (p.image.isNull()) return;
  Run_PrintDialog(owner, {std::move(p)}, Reception_StartTime());
}

void Run_PrintList(QWidget* owner) {
  QDialog dialog(owner);
  ListDialog d;
  d.dialog = &dialog;
  d.ui.setupUi(&dialog);
  d.lines = Fill_PictureListWidget(d.ui.id6101);
  Enable_ListButtons(d, !Print_JobRunning());
  d.ui.id6102->setEnabled(false);
  // A job started earlier may still run; the timer then waits for its end and frees the buttons.
  if (Print_JobRunning()) d.poll.start(50);

  QObject::connect(&d.poll, &QTimer::timeout, &dialog, [&d] {
    if (Print_JobRunning()) return;
    // Stopped before the report, since the message box would otherwise let further ticks run this
    // handler again.
    d.poll.stop();
    Report_PrintOutcome(d.dialog);
    d.ui.id6101->clearSelection();
    Enable_ListButtons(d, true);
    d.ui.id6102->setEnabled(false);
  });
  QObject::connect(d.ui.id6101, &QListWidget::itemSelectionChanged, &dialog, [&d] {
    // The timer covers a running job. The button check covers the time before it, when
    // On_PrintSeries has its dialogs open but the timer has not started.
    if (!d.poll.isActive() && d.ui.id6103->isEnabled()) {
      d.ui.id6102->setEnabled(!d.ui.id6101->selectedItems().isEmpty());
    }
  });
  QObject::connect(d.ui.id6101, &QListWidget::itemActivated, &dialog, [&d] { On_PrintSeries(d); });
  QObject::connect(d.ui.id6102, &QPushButton::clicked, &dialog, [&d] { On_PrintSeries(d); });
  QObject::connect(d.ui.id6104, &QPushButton::clicked, &dialog, [&d] { d.ui.id6101->selectAll(); });
  QObject::connect(d.ui.id6105, &QPushButton::clicked, &dialog, [&d] { d.ui.id6101->clearSelection(); });
  QObject::connect(d.ui.id6103, &QPushButton::clicked, &dialog, &QDialog::reject);
  Centre_Window(&dialog);
  dialog.exec();
}
