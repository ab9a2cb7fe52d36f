#include "output/gui/output_jobs.h"

#include "output/film_frame.h"
#include "output/picture_read.h"
#include "output/png_file.h"
#include "output/print_layout.h"
#include "shell/gui/picture_image.h"
#include "shell/image_store.h"

#include <QCoreApplication>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct Job {
  std::thread thread;
  std::atomic<bool> running{false};
  std::mutex lock;  // guards outcome while the thread runs
  JobOutcome outcome;

  void Note(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    outcome.messages.push_back(text);
  }
  void Count() {
    std::lock_guard<std::mutex> guard(lock);
    ++outcome.documents;
  }
  // The previous thread has ended (running is false): collect it.
  void Reap() {
    if (thread.joinable()) thread.join();
  }
  // A program that ends without its quit signal still waits for the job
  // rather than being torn down under it.
  ~Job() { Reap(); }
};

Job printJob;
Job filmJob;
// The film's frame bitmap: built and released on the main thread, used by
// the film thread in between.
ImageStore filmFrame;

// Joins whatever still runs when the application goes: a worker must not
// outlive the objects it uses.
void Join_AtQuit() {
  static bool connected = false;
  if (connected || QCoreApplication::instance() == nullptr) return;
  connected = true;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
    Wait_PrintJob();
    Wait_FilmJob();
  });
}

std::string Errno_Text(int err) { return std::strerror(err); }

// ------------------------------------------------------------ printing

// The printer's current form and resolution turned into the page layout.
PageLayout Layout_Of(QPrinter& printer, bool noBorder) {
  const std::int32_t res = Pels_PerMetre(printer.resolution());
  const QPageLayout page = printer.pageLayout();
  if (!page.pageSize().isValid()) return Page_Layout(res, res, nullptr, noBorder);
  const QRectF full = page.fullRect(QPageLayout::Millimeter);
  PageForm form;
  form.widthMm = static_cast<std::int32_t>(std::lround(full.width()));
  form.heightMm = static_cast<std::int32_t>(std::lround(full.height()));
  // The strip at the bottom the printer cannot reach, in millimetres.
  const QPageLayout reach(page.pageSize(), page.orientation(), page.minimumMargins(), page.units());
  form.bottomClipMm = static_cast<std::int32_t>(std::lround(reach.margins(QPageLayout::Millimeter).bottom()));
  return Page_Layout(res, res, &form, noBorder);
}

// A row of either IOC spans the same share of the chart (an IOC 288 line
// arrives as two rows), so a picture file, which does not say its IOC, has
// the same true shape as the current picture.
const std::int32_t kTrueWidth = static_cast<std::int32_t>(Png_TrueWidth(576));

// The part `source` of `grey` (the picture in 8-bit grey) as the printer
// gets it for a target of `dots` printer dots: averaged down to at most that
// many pixels along each axis (the printer only enlarges it, which never
// drops a line), as 8-bit grey, or as one bit per pixel for a two-level
// picture.
QImage Print_Raster(const QImage& grey, const QRect& source, QSize dots, bool twoLevel) {
  GreyPicture part;
  part.width = static_cast<std::uint32_t>(source.width());
  part.rows = static_cast<std::uint32_t>(source.height());
  part.blackAndWhite = twoLevel;
  part.grey.resize(static_cast<std::size_t>(part.width) * part.rows);
  for (int y = 0; y < source.height(); ++y) {
    const uchar* row = grey.constScanLine(source.top() + y) + source.left();
    std::copy(row, row + source.width(), part.grey.begin() + static_cast<std::ptrdiff_t>(y) * source.width());
  }
  const GreyPicture scaled =
      Scale_ToSize(part, std::min<std::uint32_t>(part.width, static_cast<std::uint32_t>(std::max(dots.width(), 1))),
                   std::min<std::uint32_t>(part.rows, static_cast<std::uint32_t>(std::max(dots.height(), 1))));
  const int w = static_cast<int>(scaled.width), h = static_cast<int>(scaled.rows);
  QImage out(w, h, twoLevel ? QImage::Format_Mono : QImage::Format_Grayscale8);
  if (out.isNull()) return out;
  if (twoLevel) out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* from = scaled.grey.data() + static_cast<std::size_t>(y) * scaled.width;
    uchar* to = out.scanLine(y);
    if (!twoLevel) {
      std::copy(from, from + w, to);
      continue;
    }
    std::fill(to, to + out.bytesPerLine(), 0);
    for (int x = 0; x < w; ++x) {
      if (from[x] >= 128) to[x >> 3] = static_cast<uchar>(to[x >> 3] | (0x80u >> (x & 7)));
    }
  }
  return out;
}

// The pages of `image` on this printer, or none when its page leaves no
// room inside the border.
std::vector<PageCopy> Picture_Copies(QPrinter& printer, const QImage& image, const PrintPicture& p) {
  return Page_Copies(Layout_Of(printer, p.noBorder), image.width(), image.height(), kTrueWidth, p.doubleSize);
}

// Draws the copies onto the printer's pages (the first page is open).
void Draw_Picture(QPrinter& printer, QPainter& painter, const QImage& image, const std::vector<PageCopy>& copies,
                  bool twoLevel) {
  // Lossy compression would blur the thin lines and the small print.
  painter.setRenderHint(QPainter::LosslessImageRendering);
  const std::int32_t top = Layout_Of(printer, false).top;  // the border does not move the page's top
  const std::int32_t lines = image.height();
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (i > 0) printer.newPage();
    const PageCopy& c = copies[i];
    // Picture rows run from the top (line 1); the layout counts from the
    // line received last. The page's y runs down from its top.
    const QRect source(c.srcLeft, lines - c.srcTop, c.srcRight - c.srcLeft, c.srcTop - c.srcBottom);
    const QRect target(c.dstLeft, top - c.dstTop, c.dstRight - c.dstLeft, c.dstTop - c.dstBottom);
    const QImage raster = Print_Raster(grey, source, target.size(), twoLevel);
    if (raster.isNull()) {
      printJob.Note("Für das Druckbild ist nicht genug Speicher frei.");
      continue;
    }
    painter.drawImage(target, raster);
  }
}

// The message for a picture that finds no room on the page.
std::string No_Room(const std::string& name) {
  return "Das Bild " + name + " wird nicht gedruckt: die Seite hat innerhalb des Randes keinen Platz dafür.";
}

void Prepare_Printer(QPrinter& printer, const PrintRequest& r, const std::string& docName) {
  if (!r.pdfPath.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(r.pdfPath));
    // 300 dpi unless asked otherwise: the picture goes into the file
    // averaged to the dots of that resolution, which keeps every element
    // a chart transmits (1810 elements a line across 17 cm are 270 per inch).
    printer.setResolution(r.pdfDotsPerInch);
    printer.setPageSize(QPageSize(QPageSize::A4));
  } else {
    printer.setPrinterName(QString::fromStdString(r.queue));
    if (r.pageLayout) printer.setPageLayout(*r.pageLayout);
  }
  printer.setFullPage(true);
  // A chart has no colour; in grey the file carries one byte a pixel.
  printer.setColorMode(QPrinter::GrayScale);
  printer.setDocName(QString::fromStdString(docName));
  printer.setCopyCount(r.copies);
}

// The picture to print: the copy taken of the current picture, or the
// file read now (a one-bit file is two-level). Null, with a note, when the
// file cannot be read.
QImage Image_Of(const PrintPicture& p, bool& twoLevel) {
  twoLevel = p.twoLevel;
  if (!p.image.isNull()) return p.image;
  std::string why;
  QImage image = Picture_FileImage(p.fileName, why);
  if (image.isNull()) printJob.Note(p.fileName + ": " + why);
  twoLevel = !image.isNull() && image.colorCount() == 2;
  return image;
}

void Print_Thread(PrintRequest r) {
  if (!r.pdfPath.empty()) {
    // All pictures into one file, each starting on a page of its own.
    QPrinter printer(QPrinter::HighResolution);
    Prepare_Printer(printer, r, r.pictures.empty() ? std::string() : r.pictures.front().fileName);
    QPainter painter;
    bool begun = false;
    for (const PrintPicture& p : r.pictures) {
      bool twoLevel = false;
      const QImage image = Image_Of(p, twoLevel);
      if (image.isNull()) continue;
      const std::vector<PageCopy> copies = Picture_Copies(printer, image, p);
      if (copies.empty()) {
        printJob.Note(No_Room(p.fileName));
        continue;
      }
      if (!begun) {
        if (!painter.begin(&printer)) {
          printJob.Note("Die PDF-Datei " + r.pdfPath + " kann nicht geschrieben werden.");
          break;
        }
        begun = true;
      } else {
        printer.newPage();
      }
      Draw_Picture(printer, painter, image, copies, twoLevel);
      printJob.Count();
    }
    if (begun && !painter.end()) printJob.Note("Die PDF-Datei " + r.pdfPath + " ist unvollständig.");
  } else {
    for (const PrintPicture& p : r.pictures) {
      bool twoLevel = false;
      const QImage image = Image_Of(p, twoLevel);
      // A picture that cannot be read is not printed: there is nothing of
      // it to print.
      if (image.isNull()) continue;
      QPrinter printer(QPrinter::HighResolution);
      Prepare_Printer(printer, r, p.fileName);
      const std::vector<PageCopy> copies = Picture_Copies(printer, image, p);
      if (printer.isValid() && copies.empty()) {
        printJob.Note(No_Room(p.fileName));
        continue;
      }
      QPainter painter;
      if (!printer.isValid() || !painter.begin(&printer)) {
        printJob.Note("Nix PrinterDC: der Drucker " + r.queue + " nimmt das Dokument " + p.fileName +
                      " nicht an.");
        continue;
      }
      Draw_Picture(printer, painter, image, copies, twoLevel);
      if (painter.end()) {
        printJob.Count();
      } else {
        printJob.Note("Das Dokument " + p.fileName + " konnte nicht vollständig gedruckt werden.");
      }
    }
  }
  printJob.running.store(false);
}

// ------------------------------------------------------------ films

void Film_Thread(FilmWriter film, std::vector<std::string> pictures) {
  std::vector<std::uint8_t> frame;
  bool failed = false;
  for (const std::string& path : pictures) {
    PictureFile picture;
    std::string why;
    const int read = Read_PictureFile(path, kBitmapHeight, picture, why);
    if (read != 0) {
      // A picture that cannot be read is left out; the film goes on.
      filmJob.Note(path + ": " + (read > 0 ? Errno_Text(read) : why));
      continue;
    }
    const FilmSource source{picture.cx, picture.cy, picture.depth, picture.rowBytes, picture.rows.data(),
                            picture.colours};
    Scale_ToFrame(source, film.width, film.height, frame);
    Store_FramePixels(filmFrame, frame);
    Read_FramePixels(filmFrame, frame);
    if (int err = Write_FilmFrame(film, frame.data())) {
      filmJob.Note("Der Film " + film.path + " kann nicht geschrieben werden (" + Errno_Text(err) +
                   "); er bleibt, wie er war.");
      Abandon_Film(film);
      failed = true;
      break;
    }
    filmJob.Count();
  }
  if (!failed) {
    if (int err = Finish_Film(film)) {
      filmJob.Note("Der Film " + film.path + " kann nicht geschrieben werden (" + Errno_Text(err) +
                   "); er bleibt, wie er war.");
      std::lock_guard<std::mutex> guard(filmJob.lock);
      filmJob.outcome.documents = 0;
    }
  } else {
    std::lock_guard<std::mutex> guard(filmJob.lock);
    filmJob.outcome.documents = 0;
  }
  filmJob.running.store(false);
}

JobOutcome Take(Job& job) {
  if (job.running.load()) return {};
  job.Reap();
  if (&job == &filmJob) Delete_Bitmaps(filmFrame);
  std::lock_guard<std::mutex> guard(job.lock);
  JobOutcome out = std::move(job.outcome);
  job.outcome = {};
  return out;
}

}  // namespace

PrintPicture Store_PrintPicture(std::uint32_t lines) {
  PrintPicture p;
  p.image = Picture_Image(imageStore, imageStore.displayWidth.load(), lines);
  p.twoLevel = imageStore.bitsPerPixel == 1 && imageStore.colourCount <= 2;
  return p;
}

bool Start_PrintJob(PrintRequest request) {
  if (printJob.running.load()) return false;
  printJob.Reap();
  printJob.outcome = {};
  Join_AtQuit();
  printJob.running.store(true);
  printJob.thread = std::thread(Print_Thread, std::move(request));
  return true;
}

bool Print_JobRunning() { return printJob.running.load(); }
JobOutcome Take_PrintOutcome() { return Take(printJob); }
void Wait_PrintJob() { printJob.Reap(); }

bool Start_FilmJob(FilmWriter film, std::vector<std::string> pictures) {
  if (filmJob.running.load()) return false;
  filmJob.Reap();
  if (!Init_FrameBitmap(filmFrame, film.width, film.height)) {
    Abandon_Film(film);
    return false;
  }
  filmJob.outcome = {};
  Join_AtQuit();
  filmJob.running.store(true);
  filmJob.thread = std::thread(Film_Thread, std::move(film), std::move(pictures));
  return true;
}

bool Film_JobRunning() { return filmJob.running.load(); }
JobOutcome Take_FilmOutcome() { return Take(filmJob); }
void Wait_FilmJob() {
  filmJob.Reap();
  if (!filmJob.running.load()) Delete_Bitmaps(filmFrame);
}

QImage Picture_FileImage(const std::string& path, std::string& why) {
  PictureFile picture;
  const int read = Read_PictureFile(path, kBitmapHeight, picture, why);
  if (read != 0) {
    if (read > 0) why = std::strerror(read);
    return QImage();
  }
  QImage image(static_cast<int>(picture.cx), static_cast<int>(picture.cy), QImage::Format_Indexed8);
  QVector<QRgb> table;
  const std::uint32_t colours = 1u << picture.depth;
  for (std::uint32_t i = 0; i < colours; ++i) {
    table.append(qRgb(picture.colours[i].bRed, picture.colours[i].bGreen, picture.colours[i].bBlue));
  }
  image.setColorTable(table);
  const std::uint32_t depth = picture.depth, perByte = 8 / depth, mask = colours - 1;
  for (std::uint32_t y = 0; y < picture.cy; ++y) {
    const std::uint8_t* src = picture.rows.data() + picture.rowBytes * (picture.cy - 1 - y);
    uchar* dst = image.scanLine(static_cast<int>(y));
    for (std::uint32_t x = 0; x < picture.cx; ++x) {
      dst[x] = static_cast<uchar>((src[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask);
    }
  }
  return image;
}
