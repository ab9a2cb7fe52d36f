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

#include <cctype>
#include <cmath>
#include <sstream>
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
#include "stations/station_entry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once; callers notice it by a wrong size or a missing text.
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
    // A last line without a newline makes find return npos, and min cuts that to the end of the
    // text.
    const std::size_t end = std::min(ps.find('\n', at), ps.size());
    const std::string line = ps.substr(at, end - at);
    // Copy settings are kept too, wherever "Copies" stands in a line, since they need not be
    // comments.
    if (line.rfind("%%", 0) == 0 || line.find("Copies") != std::string::npos) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

// Pages of a PDF as pdfinfo reports them.
int Pdf_Pages(const std::string& pdf) {
  // The path stands in single quotes for the shell, so it must not contain one itself.
  const std::string info = CupsSandbox::Shell("pdfinfo '" + pdf + "'");
  const std::size_t at = info.find("Pages:");
  // The 6 skips "Pages:" and atoi skips the blanks after it. −1 means pdfinfo printed no such
  // line, which no expected page count can match.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The store holds `lines` lines, black up to pixel `blackTo` of each.
void Draw_Picture(std::uint32_t lines, std::uint32_t blackTo) {
  // Erasing first keeps lines of a longer earlier picture from showing below the new one.
  Erase_Bitmap(imageStore);
  const std::uint32_t n = imageStore.displayWidth.load();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes), 0);
  // One bit per pixel, leftmost pixel in the highest bit, set bit black: pixel 10 goes to byte 1
  // as 0x80 >> 2 = 0x20. A blackTo of 0 leaves the row white, and one beyond the display width is
  // cut to it.
  for (std::uint32_t x = 0; x < blackTo && x < n; ++x) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  for (std::uint32_t k = 1; k <= lines; ++k) {
    Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(k), 1, n, row.data(), row.size());
  }
  // Set by hand to match the rows just written.
  imageStore.lineCount = lines;
}

// Answers a file dialog with `path`. A failed ASSERT leaves only this function, so the dialog then
// stays open and the answerer goes on.
void Choose_File(QWidget* modal, const QString& path) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr) << modal->objectName().toStdString();
  // "fileNameEdit" is the name of the field in Qt's own file dialog; a dialog of the desktop
  // system would have no such child.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(path);
  // QFileDialog declares accept() protected, QDialog has it public. The call is virtual, so the
  // file dialog's own checks still run.
  static_cast<QDialog*>(dialog)->accept();
}

// Finds a control by its number: 22001 is the child named "id22001". The result is null if no
// child has both that name and the type T.
template <typename T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QStringLiteral("id%1").arg(id));
}

// Clicks once the answerer's tick has returned: a button that opens a
// dialog of its own would otherwise hold the tick, and no later dialog
// would be answered.
void Click_Later(QPushButton* button) {
  ASSERT_NE(button, nullptr);
  // Queued clicks run in the order they were posted, and one whose button has been destroyed
  // meanwhile is dropped by Qt.
  QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
}

// Adds a set of saved pictures to the window fixture. Save_Pictures draws each one into the shared
// imageStore and writes it before the next drawing erases it, so afterwards the store holds the
// last one. It needs a store that is already built, hence the calls after Start().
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
    // With the flag false, command 509 would first ask whether to save the current fax, and a test
    // that doesn't expect the box would never answer it.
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

// Saving has to come before the listing: the picture saved by "Yes" must already be in the list
// when the dialog shows.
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
        // button() returns a QAbstractButton; the standard buttons of a message box are push
        // buttons, so the cast holds.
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
  // The expected name is derived from the reception's start time, as automatic saving does it.
  const QString saved = QString::fromStdString(Automatic_FileName(Reception_StartTime()));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(saved)) << lines[0].toStdString();
  // The count is three places wide, hence two blanks before 33.
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Zeilen:  33"))) << lines[0].toStdString();
}

// ------------------------------------------------------------ printing

TEST_F(OutputTest, WithoutAPrinterThePrintDialogOffersOnlyThePdf) {
  Write_Configured();
  Start();
  Draw_Picture(50, 10);
  QString printer, document;
  // Starts as true so that the check below fails if the dialog never came up.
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
  // Leaving by 20007 must not have started a job.
  EXPECT_FALSE(Print_JobRunning());
}

// Hands the request straight to the job, past the dialog. Starting succeeds; the unknown queue
// only comes to light inside the job and is reported in its outcome, with no document counted.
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

// One print job at a time: both a direct start and the menu command must be turned away while the
// first is held, and neither may disturb it.
TEST_F(OutputTest, ASecondPrintWhileOneRunsIsRefusedNotRaced) {
  Write_Configured();
  Start();
  Draw_Picture(40, 30);
  // A job that cannot finish before the test lets it: its PDF goes into a
  // pipe nobody reads yet.
  const std::string pipe = dir_ + "/held.pdf";
  // Opening a pipe for writing blocks until someone opens it for reading, which keeps the job
  // running for as long as the test needs.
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
  // Reading needs a thread of its own: it lasts until the job closes the pipe, while Wait_PrintJob
  // blocks this thread until the job ends. One after the other, each would wait for the other for
  // ever.
  std::thread reader([&] { pdf = Text(pipe); });
  Wait_PrintJob();
  reader.join();
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
  EXPECT_FALSE(Print_JobRunning());
  // The refused second start has left no message in the first job's outcome.
  EXPECT_TRUE(Take_PrintOutcome().messages.empty());
}

// ------------------------------------------------------------ the printed shape

// A page rendered in grey (0 black, 255 white), `dpi` pixels per inch.
struct Page {
  int width = 0, height = 0, dpi = 0;
  Bytes pixels;
  int At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a binary grey map as pdftoppm and gs write it (gs puts a comment
// into the header).
bool Read_Pgm(const std::string& path, int dpi, Page& page) {
  const Bytes pgm = Slurp(path);
  std::size_t at = 2;
  int fields[3] = {};
  if (pgm.size() < 16 || pgm[0] != 'P' || pgm[1] != '5') return false;
  for (int& field : fields) {
    while (at < pgm.size() && (std::isspace(pgm[at]) || pgm[at] == '#')) {
      if (pgm[at] == '#') {
        while (at < pgm.size() && pgm[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    while (at < pgm.size() && std::isdigit(pgm[at])) field = field * 10 + (pgm[at++] - '0');
  }
  page.width = fields[0];
  page.height = fields[1];
  ++at;  // the one white-space character before the pixels
  const std::size_t size = static_cast<std::size_t>(page.width) * page.height;
  if (fields[2] != 255 || size == 0 || pgm.size() < at + size) return false;
  page.pixels.assign(pgm.begin() + static_cast<std::ptrdiff_t>(at), pgm.begin() + static_cast<std::ptrdiff_t>(at + size));
  page.dpi = dpi;
  return true;
}

// Every page of a PDF (poppler) or a PostScript file (ghostscript) at
// 300 dpi.
std::vector<Page> Rendered_Pages(const std::string& file, const std::string& stem, bool postScript) {
  std::vector<Page> pages;
  if (postScript) {
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r300 -sOutputFile='" + stem +
                                "-%d.pgm' '" + file + "' 2>&1";
    const std::string said = CupsSandbox::Shell(command);
    for (int i = 1;; ++i) {
      Page page;
      if (!Read_Pgm(stem + "-" + std::to_string(i) + ".pgm", 300, page)) break;
      pages.push_back(std::move(page));
    }
    if (pages.empty()) ADD_FAILURE() << "ghostscript read nothing: " << said;
    return pages;
  }
  const int count = Pdf_Pages(file);
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    CupsSandbox::Shell("pdftoppm -r 300 -gray -f " + n + " -l " + n + " -singlefile '" + file + "' '" + stem + "'");
    Page page;
    if (!Read_Pgm(stem + ".pgm", 300, page)) break;
    pages.push_back(std::move(page));
  }
  return pages;
}

// A rectangle in page pixels, [left, right) × [top, bottom); empty when
// right <= left.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.left << ", " << b.top << ")–(" << b.right << ", " << b.bottom << ")";
}

// The smallest box around the page's ink (pixels darker than mid-grey)
// inside `within`.
Box Ink_Box(const Page& page, const Box& within) {
  const int x0 = std::max(0, static_cast<int>(std::ceil(within.left)));
  const int y0 = std::max(0, static_cast<int>(std::ceil(within.top)));
  const int x1 = std::min(page.width, static_cast<int>(std::floor(within.right)));
  const int y1 = std::min(page.height, static_cast<int>(std::floor(within.bottom)));
  int left = x1, right = -1, top = y1, bottom = -1;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (page.At(x, y) >= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  return {double(left), double(top), double(right + 1), double(bottom + 1)};
}

double Mean_Of(const Page& page, const Box& b) {
  double sum = 0;
  int n = 0;
  for (int y = static_cast<int>(b.top); y < static_cast<int>(b.bottom); ++y) {
    for (int x = static_cast<int>(b.left); x < static_cast<int>(b.right); ++x, ++n) sum += page.At(x, y);
  }
  return n == 0 ? -1 : sum / n;
}

// The test chart, n pixels by L lines, line 0 at the top: a frame and a
// cross through the middle (so that every quarter is framed on its own
// page), a black block in the upper left quarter and, in grey, a light
// grey patch in the upper right one.
struct Chart {
  int n, L;
  bool grey;
  int fx() const { return std::max(4, n / 100); }
  int fy() const { return std::max(2, L / 100); }
  int Split() const { return L - L / 2; }  // first line of the lower half, which the printer counts from the foot
  Box Block() const { return {n / 10.0, L / 10.0, 3.0 * n / 10, 3.0 * L / 10}; }
  Box Patch() const { return {6.0 * n / 10, L / 10.0, 8.0 * n / 10, 3.0 * L / 10}; }
  int Grey(int x, int y) const {
    const auto in = [&](const Box& b) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; };
    if (x < fx() || x >= n - fx() || y < fy() || y >= L - fy()) return 0;
    if (std::abs(2 * x + 1 - n) < 2 * fx() || (y >= Split() - fy() && y < Split() + fy())) return 0;
    if (in(Block())) return 0;
    if (grey && in(Patch())) return 160;
    return 255;
  }
};

// Puts `chart` into the image store, in its depth: one bit (set is black)
// or eight bits of grey.
void Draw_Chart(const Chart& chart) {
  Erase_Bitmap(imageStore);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(imageStore.scanBytes), 0);
  for (int y = 0; y < chart.L; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < chart.n; ++x) {
      const int g = chart.Grey(x, y);
      if (imageStore.bitsPerPixel == 8) {
        row[x] = static_cast<std::uint8_t>(g);
      } else if (g < 128) {
        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    Set_BitmapRows(imageStore, imageStore.height - 1 - y, 1, static_cast<std::uint32_t>(chart.n), row.data(), row.size());
  }
  imageStore.lineCount = static_cast<std::uint32_t>(chart.L);
}

// The image store's depths: plain black and white, 256 grey levels, and
// 256 levels dithered into one bit.
enum Depth { kTwoLevel, kGrey, kDithered };
void Use_Depth(Depth depth) {
  imageStore.colourCount = depth == kTwoLevel ? 2 : 256;
  ASSERT_EQ(Set_ColourDepth(depth == kTwoLevel ? 1 : depth == kGrey ? 6 : 4), 1);
}

// `lines` lines of the test chart in the image store, at `depth`.
Chart Store_Chart(Depth depth, int lines) {
  Use_Depth(depth);
  const Chart chart{static_cast<int>(imageStore.displayWidth.load()), lines, depth == kGrey};
  Draw_Chart(chart);
  return chart;
}

// Where the pages of `chart` belong on an A4 page `widthMm` × `heightMm`:
// at its true shape (1810 rows' heights wide), as wide as the page inside
// the border or, if that is too tall, as high; at the top, centred; at
// double size the quarters twice as large, lower half first.
struct Expected {
  Box source;  // pixels and lines of the chart shown, line 0 at the top
  Box mm;      // where they go on the page, millimetres from its top left
};
std::vector<Expected> Expected_Pages(const Chart& c, bool doubleSize, bool noBorder, double widthMm,
                                     double heightMm) {
  const double border = noBorder ? 0 : 20;
  const double roomX = widthMm - 2 * border, roomY = heightMm - 2 * border;
  const double perLine = std::min(roomX / 1810, roomY / c.L);
  const double wide = 1810 * perLine, high = c.L * perLine;
  const double left = border + (roomX - wide) / 2;
  if (!doubleSize) return {{{0, 0, double(c.n), double(c.L)}, {left, border, left + wide, border + high}}};
  const double xs = c.n / 2, ys = c.Split();
  const Box quarters[4] = {{0, ys, xs, double(c.L)}, {xs, ys, double(c.n), double(c.L)}, {0, 0, xs, ys}, {xs, 0, double(c.n), ys}};
  std::vector<Expected> pages;
  for (const Box& q : quarters) {
    if (q.Empty()) continue;
    pages.push_back({q, {left, border, left + 2 * wide * q.Width() / c.n, border + 2 * high * q.Height() / c.L}});
  }
  return pages;
}

// Where a point of the chart lands on the rendered page.
double To_Pixels(double mm, const Page& page) { return mm * page.dpi / 25.4; }
Box On_Page(const Box& b, const Expected& e, const Page& page) {
  const auto x = [&](double v) {
    return To_Pixels(e.mm.left + (v - e.source.left) / e.source.Width() * e.mm.Width(), page);
  };
  const auto y = [&](double v) {
    return To_Pixels(e.mm.top + (v - e.source.top) / e.source.Height() * e.mm.Height(), page);
  };
  return {x(b.left), y(b.top), x(b.right), y(b.bottom)};
}
Box Intersect(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Checks the rendered pages against where `chart` belongs: the ink around
// each page's part of the picture within a pel or two and its shape within
// 2 %; the block where it belongs, in its quarter only; the grey patch
// grey.
void Check_Pages(const std::vector<Page>& pages, const Chart& chart, bool doubleSize, bool noBorder) {
  ASSERT_FALSE(pages.empty());
  const double widthMm = pages[0].width * 25.4 / pages[0].dpi, heightMm = pages[0].height * 25.4 / pages[0].dpi;
  const std::vector<Expected> expected = Expected_Pages(chart, doubleSize, noBorder, widthMm, heightMm);
  ASSERT_EQ(pages.size(), expected.size());
  constexpr double kPels = 2.5;  // a printer dot at 300 dpi each way, and the renderer's rounding
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const Page& page = pages[i];
    const Expected& e = expected[i];
    const Box want = On_Page(e.source, e, page);
    const Box ink = Ink_Box(page, {0, 0, double(page.width), double(page.height)});
    ASSERT_FALSE(ink.Empty()) << "a blank page";
    EXPECT_NEAR(ink.left, want.left, kPels) << ink << " wanted " << want;
    EXPECT_NEAR(ink.top, want.top, kPels) << ink << " wanted " << want;
    EXPECT_NEAR(ink.right, want.right, kPels) << ink << " wanted " << want;
    EXPECT_NEAR(ink.bottom, want.bottom, kPels) << ink << " wanted " << want;
    if (chart.L < 50) continue;  // too few dots for a shape, and no room for the block
    const double ratio = (ink.Width() / ink.Height()) / (want.Width() / want.Height());
    EXPECT_NEAR(ratio, 1.0, 0.02) << ink << " wanted " << want;

    // Inside each quarter this page shows, clear of frame and cross: the
    // block, in the upper left quarter only.
    const double xs = chart.n / 2, ys = chart.Split();
    const Box quarters[4] = {{0, 0, xs, ys}, {xs, 0, double(chart.n), ys}, {0, ys, xs, double(chart.L)}, {xs, ys, double(chart.n), double(chart.L)}};
    for (int q = 0; q < 4; ++q) {
      const Box shown = Intersect(quarters[q], e.source);
      if (shown.Empty()) continue;
      const Box inner{shown.left + 0.1 * shown.Width(), shown.top + 0.1 * shown.Height(),
                      shown.right - 0.1 * shown.Width(), shown.bottom - 0.1 * shown.Height()};
      const Box found = Ink_Box(page, On_Page(inner, e, page));
      if (q != 0) {
        EXPECT_TRUE(found.Empty()) << "ink " << found << " in quarter " << q;
        continue;
      }
      const Box block = On_Page(chart.Block(), e, page);
      EXPECT_NEAR(found.left, block.left, kPels) << found << " wanted " << block;
      EXPECT_NEAR(found.top, block.top, kPels) << found << " wanted " << block;
      EXPECT_NEAR(found.right, block.right, kPels) << found << " wanted " << block;
      EXPECT_NEAR(found.bottom, block.bottom, kPels) << found << " wanted " << block;
    }
    const Box patch = Intersect(chart.Patch(), e.source);
    if (chart.grey && !patch.Empty()) {
      const Box p = On_Page(patch, e, page);
      const double mid = Mean_Of(page, {p.left + 0.2 * p.Width(), p.top + 0.2 * p.Height(), p.right - 0.2 * p.Width(),
                                        p.bottom - 0.2 * p.Height()});
      EXPECT_NEAR(mid, 160, 12) << "the grey patch";
    }
  }
}

// Each picture pdfimages finds in `pdf`: its colour space, bits per
// component and encoding ("gray 8 image": lossless grey).
std::vector<std::string> Pdf_Images(const std::string& pdf) {
  std::istringstream list(CupsSandbox::Shell("pdfimages -list '" + pdf + "' 2>&1"));
  std::vector<std::string> images;
  std::string line;
  std::getline(list, line);
  std::getline(list, line);
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string page, num, type, width, height, color, comp, bpc, enc;
    if (fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc)
      images.push_back(color + " " + bpc + " " + enc);
  }
  return images;
}

bool Poppler_Present() {
  return std::system("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null && command -v pdfimages >/dev/null") == 0;
}

// Printed into a PDF and read back: every chart at its true shape on the
// page whatever its length, the resolution and the size; grey pictures in
// grey, two-level ones in one bit.
TEST_F(OutputTest, PrintsTheWholeChartAtItsTrueShapeOnThePage) {
  if (!Poppler_Present()) GTEST_SKIP() << "poppler-utils is not installed";
  Write_Configured();
  Start();
  struct Case {
    int lines, dpi;
    bool doubleSize;
    Depth depth;
    bool noBorder;
  };
  std::vector<Case> cases;
  for (int lines : {189, 800, 2000})
    for (int dpi : {300, 600})
      for (bool doubleSize : {false, true})
        for (Depth depth : {kTwoLevel, kGrey}) cases.push_back({lines, dpi, doubleSize, depth, false});
  // Taller than the page without a border: as high as the page, centred.
  cases.push_back({2700, 300, false, kTwoLevel, true});
  cases.push_back({2700, 600, true, kGrey, true});
  // One line: a hairline across the page, not a blank one.
  cases.push_back({1, 300, false, kTwoLevel, false});
  cases.push_back({1, 600, true, kGrey, false});
  // Dithered into one bit: printed in grey, which the dither stands for.
  cases.push_back({800, 300, false, kDithered, false});
  for (const Case& c : cases) {
    const char* depths[] = {", two levels", ", grey", ", dithered"};
    SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.dpi) + " dpi" +
                 (c.doubleSize ? ", double size" : "") + depths[c.depth] + (c.noBorder ? ", no border" : ""));
    const Chart chart = Store_Chart(c.depth, c.lines);
    PrintRequest request;
    PrintPicture picture = Store_PrintPicture(imageStore.lineCount.load());
    picture.fileName = "aktuelles KIVO";
    picture.doubleSize = c.doubleSize;
    picture.noBorder = c.noBorder;
    request.pictures.push_back(picture);
    request.pdfPath = dir_ + "/fax.pdf";
    request.pdfDotsPerInch = c.dpi;
    ASSERT_TRUE(Start_PrintJob(request));
    Wait_PrintJob();
    const JobOutcome outcome = Take_PrintOutcome();
    EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.front();
    EXPECT_EQ(outcome.documents, 1);
    const std::vector<std::string> images = Pdf_Images(request.pdfPath);
    ASSERT_FALSE(images.empty());
    for (const std::string& image : images) EXPECT_EQ(image, c.depth == kTwoLevel ? "gray 1 image" : "gray 8 image");
    Check_Pages(Rendered_Pages(request.pdfPath, dir_ + "/page", false), chart, c.doubleSize, c.noBorder);
  }
}

// "Als PDF speichern" from the print dialog: the demo chart's 189 lines on
// one page, or on four at double size, where they belong; the title and
// the paper as before.
TEST_F(OutputTest, SavingAsPdfPrintsTheDemoChartOnItsPage) {
  if (!Poppler_Present()) GTEST_SKIP() << "poppler-utils is not installed";
  Write_Configured();
  Start();
  const Chart chart = Store_Chart(kTwoLevel, 189);
  const std::string pdf = dir_ + "/fax.pdf", pdf4 = dir_ + "/gross.pdf";
  for (const std::string& target : {pdf, pdf4}) {
    ModalAnswerer answer([&](QWidget* modal) {
      if (modal->objectName() == "pdfFileDialog") return Choose_File(modal, QString::fromStdString(target));
      if (modal->objectName() != "id20000") return;
      Control<QCheckBox>(modal, 20004)->setChecked(target == pdf4);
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
  {
    SCOPED_TRACE("normal size");
    Check_Pages(Rendered_Pages(pdf, dir_ + "/page", false), chart, false, false);
  }
  {
    SCOPED_TRACE("double size");
    Check_Pages(Rendered_Pages(pdf4, dir_ + "/page", false), chart, true, false);
  }
}

// "Bildserie drucken" into a PDF: each saved picture on its own page at its
// own true shape, the grey one in grey; a file far wider than the store
// prints like the others.
TEST_F(OutputTest, ASeriesPrintsEachPictureAtItsTrueShape) {
  if (!Poppler_Present()) GTEST_SKIP() << "poppler-utils is not installed";
  Write_Configured();
  Start();
  const Chart grey = Store_Chart(kGrey, 800);
  ASSERT_EQ(Write_ImageFile("MET-010105-1200.BMP", 800), 0);
  const Chart twoLevel = Store_Chart(kTwoLevel, 189);
  ASSERT_EQ(Write_ImageFile("MET-241296-0605.BMP", 189), 0);
  // 16384 pixels a line (a whole second of a fast converter at 60 lines a
  // minute), the widest file the program reads.
  imageStore.colourCount = 256;
  imageStore.bitsPerPixel = 8;
  Delete_Bitmaps(imageStore);
  imageStore.width = 16384;
  currentStation.drumSpeed = 60;
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  Load_GreyRamp(8);
  const Chart wide{static_cast<int>(imageStore.displayWidth.load()), 300, true};
  ASSERT_EQ(wide.n, 16384);
  Draw_Chart(wide);
  ASSERT_EQ(Write_ImageFile("MET-241296-0610.BMP", 300), 0);
  pictureSaved = true;

  const std::string pdf = dir_ + "/serie.pdf";
  int step = 0;
  QString message;
  {
    ModalAnswerer answer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        message = box->text();
        box->button(QMessageBox::Ok)->click();
        return;
      }
      if (modal->objectName() == "pdfFileDialog") return Choose_File(modal, QString::fromStdString(pdf));
      if (modal->objectName() == "id20000") return Click_Later(Control<QPushButton>(modal, 20008));
      if (modal->objectName() != "id6100") return;
      if (step++ == 0) {
        Click_Later(Control<QPushButton>(modal, 6104));
        Click_Later(Control<QPushButton>(modal, 6102));
      } else if (!Print_JobRunning() && Control<QPushButton>(modal, 6103)->isEnabled()) {
        Click_Later(Control<QPushButton>(modal, 6103));
      }
    });
    Dispatch_Command(207, 0);
  }
  Wait_PrintJob();
  EXPECT_TRUE(message.isEmpty()) << message.toStdString();
  const std::vector<Page> pages = Rendered_Pages(pdf, dir_ + "/page", false);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(Pdf_Images(pdf), (std::vector<std::string>{"gray 8 image", "gray 1 image", "gray 8 image"}));
  const Chart* inOrder[3] = {&grey, &twoLevel, &wide};  // the list's order
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(inOrder[i]->L);
    Check_Pages({pages[i]}, *inOrder[i], false, false);
  }
}

// Through the scheduler to the printer's PostScript, read back with
// ghostscript: the grey chart at its true shape on the queue's paper, in
// grey; at double size four pages of it.
TEST_F(OutputTest, OnTheCupsQueueTheChartKeepsItsShapeAndItsGrey) {
  CupsSandbox& cups = CupsSandbox::Get();
  if (!cups.usable()) GTEST_SKIP() << cups.why();
  if (std::system("command -v gs >/dev/null") != 0) GTEST_SKIP() << "ghostscript is not installed";
  Write_Configured();
  Start();
  const Chart chart = Store_Chart(kGrey, 800);
  std::size_t jobs = cups.Page_Log().size();
  for (bool doubleSize : {false, true}) {
    SCOPED_TRACE(doubleSize ? "double size" : "normal size");
    PrintRequest request;
    PrintPicture picture = Store_PrintPicture(imageStore.lineCount.load());
    picture.fileName = "aktuelles KIVO";
    picture.doubleSize = doubleSize;
    request.pictures.push_back(picture);
    request.queue = "kivotest";
    ASSERT_TRUE(Start_PrintJob(request));
    Wait_PrintJob();
    const JobOutcome outcome = Take_PrintOutcome();
    EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.front();
    ASSERT_TRUE(cups.Wait_Jobs(++jobs)) << "the job did not reach the queue";
    // The device may still be writing when the scheduler has logged the job.
    EXPECT_TRUE(Wait_Until([&] { return Text(cups.Output()).find("%%EOF") != std::string::npos; }, 20000));
    Check_Pages(Rendered_Pages(cups.Output(), dir_ + "/ps", true), chart, doubleSize, false);
  }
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
