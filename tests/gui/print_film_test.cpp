// Printing and cloud films through the window: the dialogs driven by their
// ids, real jobs on a CUPS queue of the test's own, PDF files read back with
// poppler's tools, films read back with nothing but the FLC layout.
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <sys/stat.h>

#include <thread>

#include "config/profile_store.h"
#include "config/records.h"
#include "engine/reception_state.h"
#include "gui/cups_sandbox.h"
#include "gui/window_fixture.h"
#include "output/bitmap_file.h"
#include "output/flc_file.h"
#include "output/gui/output_jobs.h"
#include "output/picture_state.h"
#include "shell/image_store.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string Text(const std::string& path) {
  const Bytes b = Slurp(path);
  return std::string(b.begin(), b.end());
}

// The PostScript comments of a print file, to show what went wrong.
std::string Dsc_Lines(const std::string& ps) {
  std::string lines;
  std::size_t at = 0;
  while (at < ps.size()) {
    const std::size_t end = std::min(ps.find('\n', at), ps.size());
    const std::string line = ps.substr(at, end - at);
    if (line.rfind("%%", 0) == 0 || line.find("Copies") != std::string::npos) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

// Pages of a PDF as pdfinfo reports them.
int Pdf_Pages(const std::string& pdf) {
  const std::string info = CupsSandbox::Shell("pdfinfo '" + pdf + "'");
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The store holds `lines` lines, black up to pixel `blackTo` of each.
void Draw_Picture(std::uint32_t lines, std::uint32_t blackTo) {
  Erase_Bitmap(imageStore);
  const std::uint32_t n = imageStore.displayWidth.load();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes), 0);
  for (std::uint32_t x = 0; x < blackTo && x < n; ++x) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  for (std::uint32_t k = 1; k <= lines; ++k) {
    Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(k), 1, n, row.data(), row.size());
  }
  imageStore.lineCount = lines;
}

void Choose_File(QWidget* modal, const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr) << modal->objectName().toStdString();
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();
}

template <typename T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
}

// Clicks once the answerer's tick has returned: a button that opens a
// dialog of its own would otherwise hold the tick, and no later dialog
// would be answered.
void Click_Later(QPushButton* button) {
  ASSERT_NE(button, nullptr);
  QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
}

class OutputTest : public WindowTest {
 protected:
  // Three saved pictures: all black, all white, black on the left third.
  void Save_Pictures() {
    const std::uint32_t n = imageStore.displayWidth.load();
    Draw_Picture(100, n);
    ASSERT_EQ(Write_ImageFile("MET-241296-0605.BMP", 100), 0);
    Draw_Picture(120, 0);
    ASSERT_EQ(Write_ImageFile("MET-010105-1200.BMP", 120), 0);
    Draw_Picture(90, n / 3);
    ASSERT_EQ(Write_ImageFile("MET-241296-0610.BMP", 90), 0);
    // Neither a short name nor a chosen one is listed.
    ASSERT_EQ(Write_ImageFile("24120605.BMP", 90), 0);
    ASSERT_EQ(Write_ImageFile("chosen.BMP", 90), 0);
    pictureSaved = true;
  }
};

// ------------------------------------------------------------ films

// The film dialog says so in its information line until it has taken the
// film thread's outcome.
bool Film_Writing(QWidget* dialog) {
  return Film_JobRunning() || Control<QLabel>(dialog, 22007)->text().endsWith(QStringLiteral("wird geschrieben ..."));
}

TEST_F(OutputTest, FilmDialogAppendsTheChosenPicturesInListOrder) {
  Write_Configured();
  Start();
  Save_Pictures();
  filmWidth = 160;
  filmHeight = 120;
  filmFrameRate = 3;
  const QString film = QString::fromStdString(dir_ + "/wolken.flc");

  QStringList lines;
  QString info;
  bool appended = false;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() == "filmFileDialog") return Choose_File(modal, film);
      if (modal->objectName() != "id22000") return;
      auto* list = Control<QListWidget>(modal, 22001);
      if (!appended) {
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        info = Control<QLabel>(modal, 22007)->text();
        EXPECT_FALSE(Control<QPushButton>(modal, 22004)->isEnabled());
        // Chosen out of order: the film follows the list.
        list->item(2)->setSelected(true);
        list->item(0)->setSelected(true);
        EXPECT_TRUE(Control<QPushButton>(modal, 22004)->isEnabled());
        appended = true;
        Click_Later(Control<QPushButton>(modal, 22004));
        return;
      }
      // While the thread writes, the list, the selection and "Abbruch" are
      // usable; "an Film anhängen ..." waits for the film.
      if (Film_Writing(modal)) {
        for (int id : {22001, 22002, 22003, 22005}) EXPECT_TRUE(Control<QWidget>(modal, id)->isEnabled()) << id;
        EXPECT_FALSE(Control<QPushButton>(modal, 22004)->isEnabled());
        return;
      }
      // The film is done: leave.
      if (Control<QPushButton>(modal, 22005)->isEnabled()) {
        EXPECT_TRUE(list->selectedItems().isEmpty());
        EXPECT_FALSE(Control<QPushButton>(modal, 22004)->isEnabled());
        Click_Later(Control<QPushButton>(modal, 22005));
      }
    });
    Dispatch_Command(509, 0);
  }
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("01.01. 5  12:00 Uhr  -  Zeilen: 120  -  MET-010105-1200.BMP"));
  EXPECT_EQ(lines[1], QStringLiteral("24.12.96  06:05 Uhr  -  Zeilen: 100  -  MET-241296-0605.BMP"));
  EXPECT_EQ(lines[2], QStringLiteral("24.12.96  06:10 Uhr  -  Zeilen:  90  -  MET-241296-0610.BMP"));
  EXPECT_EQ(info, QStringLiteral("Bildgröße: 160 x 120 Pixel; Bildrate: 3 Bild(er) pro Sekunde"));

  const Bytes b = Slurp(film.toStdString());
  const std::size_t pixels = 160 * 120;
  ASSERT_EQ(b.size(), 128 + (pixels + 800) + 2 * (pixels + 22));
  EXPECT_EQ(b[6], 2);                                    // two frames
  EXPECT_EQ(b[16] | b[17] << 8, 334);                    // 3 frames/s
  const std::size_t first = 128 + 16 + 778 + 6, second = 128 + pixels + 800 + 16 + 6;
  EXPECT_EQ(b[first], 255) << "the white picture (list row 0) comes first";
  EXPECT_EQ(b[first + pixels - 1], 255);
  EXPECT_EQ(b[second], 0) << "then the one black on the left (row 2)";
  EXPECT_EQ(b[second + 159], 255);
}

TEST_F(OutputTest, AnExistingFilmSetsTheFilmSettingsAndAForeignFileIsRefused) {
  Write_Configured();
  Start();
  Save_Pictures();
  // A film of 640 × 480 at 10 frames/s made before.
  const std::string film = dir_ + "/alt.flc";
  {
    FilmWriter w;
    std::string why;
    ASSERT_EQ(Open_Film(film, 640, 480, 10, w, why), 0);
    const Bytes frame(640 * 480, 7);
    ASSERT_EQ(Write_FilmFrame(w, frame.data()), 0);
    ASSERT_EQ(Finish_Film(w), 0);
  }
  filmWidth = 320;
  filmHeight = 240;
  filmFrameRate = 4;
  const std::string foreign = dir_ + "/notes.flc";
  std::ofstream(foreign) << "keine Filmdatei\n";

  for (const std::string& target : {film, foreign}) {
    SCOPED_TRACE(target);
    const Bytes before = Slurp(target);
    int step = 0;
    QString message, infoAfter;
    {
      ModalAnswerer answer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          message = box->text();
          box->button(QMessageBox::Ok)->click();
          return;
        }
        if (modal->objectName() == "filmFileDialog") return Choose_File(modal, QString::fromStdString(target));
        if (modal->objectName() != "id22000") return;
        if (step++ == 0) {
          Control<QListWidget>(modal, 22001)->item(1)->setSelected(true);
          Click_Later(Control<QPushButton>(modal, 22004));
        } else if (Control<QPushButton>(modal, 22005)->isEnabled() && !Film_Writing(modal)) {
          infoAfter = Control<QLabel>(modal, 22007)->text();
          Click_Later(Control<QPushButton>(modal, 22005));
        }
      });
      Dispatch_Command(509, 0);
    }
    if (target == film) {
      EXPECT_TRUE(message.isEmpty()) << message.toStdString();
      EXPECT_EQ(filmWidth, 640u);
      EXPECT_EQ(filmHeight, 480u);
      EXPECT_EQ(filmFrameRate, 10u);
      EXPECT_EQ(infoAfter, QStringLiteral("Bildgröße: 640 x 480 Pixel; Bildrate: 10 Bild(er) pro Sekunde"));
      EXPECT_EQ(Slurp(target).size(), before.size() + 640 * 480 + 22);
    } else {
      EXPECT_TRUE(message.contains(QStringLiteral("kein Wolkenfilm"))) << message.toStdString();
      EXPECT_EQ(Slurp(target), before);
    }
  }
}

TEST_F(OutputTest, AnUnsavedFaxIsOfferedForSavingBeforeTheFilmDialogLists) {
  Write_Configured();
  Start();
  Draw_Picture(33, 5);
  pictureSaved = false;
  QString question;
  QStringList lines;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        question = box->text();
        Click_Later(static_cast<QPushButton*>(box->button(QMessageBox::Yes)));
        return;
      }
      if (modal->objectName() != "id22000") return;
      auto* list = Control<QListWidget>(modal, 22001);
      for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
      Click_Later(Control<QPushButton>(modal, 22005));
    });
    Dispatch_Command(509, 0);
  }
  EXPECT_EQ(question,
            QStringLiteral("Das aktuelle Fax wurde bis jetzt noch nicht gespeichert!Soll dies nun nachgeholt werden?"));
  EXPECT_TRUE(pictureSaved);
  const QString saved = QString::fromStdString(Automatic_FileName(Reception_StartTime()));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(saved)) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Zeilen:  33"))) << lines[0].toStdString();
}

// ------------------------------------------------------------ printing

TEST_F(OutputTest, WithoutAPrinterThePrintDialogOffersOnlyThePdf) {
  Write_Configured();
  Start();
  Draw_Picture(50, 10);
  QString printer, document;
  bool printEnabled = true;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() != "id20000") return;
      printer = Control<QLabel>(modal, 20001)->text();
      document = Control<QLabel>(modal, 20002)->text();
      printEnabled = Control<QPushButton>(modal, 20006)->isEnabled();
      EXPECT_TRUE(Control<QPushButton>(modal, 20008)->isEnabled());
      EXPECT_EQ(Control<QSpinBox>(modal, 20003)->value(), 1);
      EXPECT_EQ(Control<QSpinBox>(modal, 20003)->maximum(), 9);
      Click_Later(Control<QPushButton>(modal, 20007));
    });
    Dispatch_Command(204, 0);
  }
  EXPECT_EQ(printer, QStringLiteral("kein Drucker ausgewählt..."));
  EXPECT_FALSE(printEnabled);
  const DateTime start = Reception_StartTime();
  EXPECT_EQ(document, QString::asprintf("KIVO-Bild [%02d:%02d]", start.hours, start.minutes));
  EXPECT_FALSE(Print_JobRunning());
}

TEST_F(OutputTest, AQueueThatIsGoneIsReportedNotPrintedElsewhere) {
  Write_Configured();
  Start();
  Draw_Picture(20, 10);
  PrintRequest request;
  PrintPicture picture;
  picture.image = QImage(8, 8, QImage::Format_Grayscale8);
  picture.image.fill(0);
  picture.fileName = "aktuelles KIVO";
  request.pictures.push_back(picture);
  request.queue = "kivo-gibt-es-nicht";
  ASSERT_TRUE(Start_PrintJob(request));
  Wait_PrintJob();
  const JobOutcome outcome = Take_PrintOutcome();
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_NE(outcome.messages[0].find("Nix PrinterDC"), std::string::npos) << outcome.messages[0];
  EXPECT_EQ(outcome.documents, 0);
}

TEST_F(OutputTest, ASecondPrintWhileOneRunsIsRefusedNotRaced) {
  Write_Configured();
  Start();
  Draw_Picture(40, 30);
  // A job that cannot finish before the test lets it: its PDF goes into a
  // pipe nobody reads yet.
  const std::string pipe = dir_ + "/held.pdf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  PrintRequest held;
  PrintPicture picture;
  picture.image = QImage(8, 8, QImage::Format_Grayscale8);
  picture.image.fill(0);
  picture.fileName = "gehalten";
  held.pictures.push_back(picture);
  held.pdfPath = pipe;
  ASSERT_TRUE(Start_PrintJob(held));
  EXPECT_TRUE(Print_JobRunning());

  EXPECT_FALSE(Start_PrintJob(held));
  BoxCatcher boxes;
  Dispatch_Command(204, 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Es wird noch gedruckt."))) << boxes.boxes[0].text.toStdString();

  // Reading the pipe lets the job end; then printing is open again.
  std::string pdf;
  std::thread reader([&] { pdf = Text(pipe); });
  Wait_PrintJob();
  reader.join();
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
  EXPECT_FALSE(Print_JobRunning());
  EXPECT_TRUE(Take_PrintOutcome().messages.empty());
}

// The PDF page read back: the picture, all black, lies exactly where the
// page layout puts it.
TEST_F(OutputTest, SavingAsPdfKeepsThePageGeometry) {
  if (std::system("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null") != 0) {
    GTEST_SKIP() << "poppler-utils is not installed";
  }
  Write_Configured();
  Start();
  Draw_Picture(800, imageStore.displayWidth.load());
  const std::string pdf = dir_ + "/fax.pdf", pdf4 = dir_ + "/gross.pdf";
  for (const std::string& target : {pdf, pdf4}) {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() == "pdfFileDialog") return Choose_File(modal, QString::fromStdString(target));
      if (modal->objectName() != "id20000") return;
      Control<QCheckBox>(modal, 20004)->setChecked(target == pdf4);
      Control<QCheckBox>(modal, 20005)->setChecked(target == pdf4);
      Click_Later(Control<QPushButton>(modal, 20008));
    });
    Dispatch_Command(204, 0);
    Wait_PrintJob();
    EXPECT_TRUE(Take_PrintOutcome().messages.empty());
  }
  const std::string info = CupsSandbox::Shell("pdfinfo '" + pdf + "'");
  EXPECT_EQ(Pdf_Pages(pdf), 1) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("aktuelles KIVO"), std::string::npos) << info;
  EXPECT_EQ(Pdf_Pages(pdf4), 4);

  ASSERT_EQ(std::system(("pdftoppm -r 300 -gray -singlefile '" + pdf + "' '" + dir_ + "/page'").c_str()), 0);
  const Bytes pgm = Slurp(dir_ + "/page.pgm");
  int width = 0, height = 0, maxval = 0, used = 0;
  ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(pgm.data()), "P5 %d %d %d%n", &width, &height, &maxval, &used), 3);
  ASSERT_EQ(width, 2480);
  ASSERT_GE(height, 3507);
  const std::uint8_t* pixels = pgm.data() + used + 1;
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<std::size_t>(y) * width + x] >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Border 236 pels; stretched to W = 2244; 800 lines between heights 236
  // and 800 above the bottom of the 3507-pel page.
  EXPECT_NEAR(left, 236, 1);
  EXPECT_NEAR(right, 2243, 1);
  EXPECT_NEAR(top, 3507 - 800, 1);
  EXPECT_NEAR(bottom, 3507 - 236 - 1, 1);
}

TEST_F(OutputTest, RealJobsReachTheCupsQueue) {
  CupsSandbox& cups = CupsSandbox::Get();
  if (!cups.usable()) GTEST_SKIP() << cups.why();
  Write_Configured();
  Start();
  Save_Pictures();
  Draw_Picture(60, 100);
  EXPECT_FALSE(Enabled(204));

  // The printer choice lists the queue; OK keeps it.
  QStringList queues;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() != "id21000") return;
      auto* list = Control<QListWidget>(modal, 21001);
      for (int i = 0; i < list->count(); ++i) queues << list->item(i)->text();
      const auto found = list->findItems(QStringLiteral("KIVO Testdrucker"), Qt::MatchExactly);
      if (!found.isEmpty()) list->setCurrentItem(found.front());
      Click_Later(Control<QPushButton>(modal, 21002));
    });
    Dispatch_Command(205, 0);
  }
  ASSERT_TRUE(queues.contains(QStringLiteral("KIVO Testdrucker"))) << queues.join(", ").toStdString();
  std::string address, driver, device, printer;
  EXPECT_TRUE(Read_ProfileText(kKeyPrinterAddress, address));
  Read_ProfileText(kKeyPrinterDriver, driver);
  Read_ProfileText(kKeyPrinterDevice, device);
  Read_ProfileText(kKeyPrinterQueue, printer);
  EXPECT_EQ(address, "kivotest");
  EXPECT_EQ(driver, "CUPS");
  EXPECT_FALSE(device.empty());
  EXPECT_EQ(printer, "kivotest");
  EXPECT_EQ(printerConfigured, 1u);
  EXPECT_TRUE(Enabled(204));
  EXPECT_TRUE(Bar_Enabled(9802));

  // The current picture, once, then with three copies.
  std::size_t jobs = cups.Page_Log().size();
  for (int copies : {1, 3}) {
    SCOPED_TRACE(copies);
    QString shown;
    {
      ModalAnswerer answer([&](QWidget* modal) {
        if (modal->objectName() != "id20000") return;
        shown = Control<QLabel>(modal, 20001)->text();
        Control<QSpinBox>(modal, 20003)->setValue(copies);
        Click_Later(Control<QPushButton>(modal, 20006));
      });
      Dispatch_Command(204, 0);
    }
    EXPECT_EQ(shown, QString::fromStdString(device + " an kivotest"));
    Wait_PrintJob();
    EXPECT_TRUE(Take_PrintOutcome().messages.empty());
    jobs += 1;
    ASSERT_TRUE(cups.Wait_Jobs(jobs)) << "the job did not reach the queue";
    const std::string out = Text(cups.Output());
    EXPECT_NE(out.find("%%Title: (aktuelles KIVO)"), std::string::npos);
    // One page handed over, the copies asked of the scheduler (which
    // makes them: the generic driver's printer has no copy counter).
    const std::string last = cups.Page_Log().back();
    EXPECT_NE(last.find("total " + std::to_string(copies) + " "), std::string::npos) << last;
    const int asked = cups.Job_Copies(std::atoi(last.c_str() + last.find(' ', last.find(' ') + 1)));
    // One copy is the default and need not be asked for.
    EXPECT_EQ(asked == -1 ? 1 : asked, copies) << last;
    const std::string pages = "%%Pages: " + std::to_string(copies) + "\n";
    EXPECT_NE(out.find(pages), std::string::npos) << Dsc_Lines(out);
  }

  // A series of three at double size: three documents of four pages.
  int step = 0;
  QString seriesDocument;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() == "id20000") {
        seriesDocument = Control<QLabel>(modal, 20002)->text();
        Control<QCheckBox>(modal, 20004)->setChecked(true);
        Click_Later(Control<QPushButton>(modal, 20006));
        return;
      }
      if (modal->objectName() != "id6100") return;
      if (step++ == 0) {
        EXPECT_FALSE(Control<QPushButton>(modal, 6102)->isEnabled());
        Click_Later(Control<QPushButton>(modal, 6104));
        Click_Later(Control<QPushButton>(modal, 6102));
      } else if (!Print_JobRunning() && Control<QPushButton>(modal, 6103)->isEnabled()) {
        EXPECT_TRUE(Control<QListWidget>(modal, 6101)->selectedItems().isEmpty());
        Click_Later(Control<QPushButton>(modal, 6103));
      }
    });
    Dispatch_Command(207, 0);
  }
  jobs += 3;
  // Named after the latest reception, not after a picture of the list.
  const DateTime latest = Reception_StartTime();
  EXPECT_EQ(seriesDocument, QString::asprintf("KIVO-Bild [%02d:%02d]", latest.hours, latest.minutes));
  ASSERT_TRUE(cups.Wait_Jobs(jobs));
  const std::vector<std::string> log = cups.Page_Log();
  const char* names[] = {"MET-010105-1200.BMP", "MET-241296-0605.BMP", "MET-241296-0610.BMP"};
  for (int i = 0; i < 3; ++i) {
    const std::string& line = log[log.size() - 3 + i];
    EXPECT_NE(line.find("total 4 "), std::string::npos) << line;
    EXPECT_NE(line.find(names[i]), std::string::npos) << line;
  }
  const std::string out = Text(cups.Output());
  EXPECT_NE(out.find("%%Pages: 4\n"), std::string::npos);
  EXPECT_NE(out.find("%%Title: (MET-241296-0610.BMP)"), std::string::npos);

  // Job properties: landscape chosen under "Druckereinstellungen ..." holds
  // for the following jobs of the run.
  bool landscapeSet = false;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() == "jobProperties") {
        auto* landscape = modal->findChild<QRadioButton*>("landscape");
        if (landscape != nullptr) {
          landscape->click();  // what a user does; the widget listens to clicks
          landscapeSet = true;
        }
        static_cast<QDialog*>(modal)->accept();
        return;
      }
      if (modal->objectName() != "id21000") return;
      if (!landscapeSet) {
        Click_Later(Control<QPushButton>(modal, 21003));
      } else {
        Click_Later(Control<QPushButton>(modal, 21002));
      }
    });
    Dispatch_Command(205, 0);
  }
  ASSERT_TRUE(landscapeSet) << "the page set-up dialog has no landscape button";
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() == "id20000") Click_Later(Control<QPushButton>(modal, 20006));
    });
    Dispatch_Command(204, 0);
  }
  Wait_PrintJob();
  jobs += 1;
  ASSERT_TRUE(cups.Wait_Jobs(jobs));
  // The scheduler turns the page back onto its paper; the document the
  // program handed over shows the choice.
  const std::string last = cups.Page_Log().back();
  const std::string sent = cups.Job_Document(std::atoi(last.c_str() + last.find(' ', last.find(' ') + 1)));
  const std::string info = CupsSandbox::Shell("pdfinfo '" + sent + "' 2>&1");
  EXPECT_NE(info.find("842 x 595 pts"), std::string::npos) << info;
}

}  // namespace
