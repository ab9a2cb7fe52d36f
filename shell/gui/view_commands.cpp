/*
 * Changes, copies and previews the picture in the global imageStore and lets the user pick its
 * colour depth. Inverting and resynchronising work row by row: they read a bitmap row into a
 * buffer, alter its displayed bytes, write it back, and now and then call Progress::Step, which
 * also lets a cancel click in. A cancelled job keeps the rows it has changed and returns their
 * count. The preview draws from the same store, directly when enlarging and through a cached
 * averaged copy when shrinking.
 */
#include "shell/gui/view_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QScreen>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <vector>

#include "config/profile_store.h"
#include "config/records.h"
#include "engine/reception_state.h"
#include "output/picture_state.h"
#include "output/png_file.h"
#include "stations/station_entry.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/gui/help.h"
#include "shell/gui/main_window.h"
#include "shell/gui/picture_image.h"
#include "shell/gui/qt_ui.h"
#include "shell/gui/view_widget.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "ui_colour_depth_dialog.h"
#include "ui_page_preview.h"
#include "ui_progress_dialog.h"

namespace {

constexpr int kStringPreviewTitle = 21016;
constexpr std::uint32_t kProgressEvery = 100;

// The progress dialog 9900 of a row-by-row job: its arm moves every 100
// rows, and its "~Abbruch" is served then too.
class Progress {
 public:
  Progress() : dialog_(Main_Window()) {
    ui_.setupUi(&dialog_);
    dialog_.setModal(false);
    QObject::connect(ui_.DID_CANCEL, &QPushButton::clicked, [this] { cancelled_ = true; });
    Centre_Window(&dialog_);
    dialog_.show();
  }
  ~Progress() { dialog_.close(); }
  // Arm position in pixels (0 … 198); returns false once cancelled.
  bool Step(std::uint32_t armPixels) {
    ui_.id9901->setValue(static_cast<int>(std::min<std::uint32_t>(armPixels / 2, 99)));
    // The row jobs hold up the main thread's event loop, so a click on cancel and the dialog's own
    // painting get through here; without this call cancelled_ would not change during a job.
    QCoreApplication::processEvents();
    return !cancelled_;
  }

 private:
  QDialog dialog_;
  Ui::ProgressDialog ui_;
  bool cancelled_ = false;
};

void Repaint_View() {
  if (MainWindow* window = Main_Window()) window->View()->update();
}

std::size_t Row_Bytes() { return static_cast<std::size_t>(imageStore.scanBytes); }

}  // namespace

int Timer_TickMs() {
  // The same tick the line-start buttons step by.
  return static_cast<int>(Clock_TimerIntervalTenths() / 10);
}

void Erase_Picture() {
  imageStore.bitsCursor = imageStore.bitsBase;
  Erase_Bitmap(imageStore);
  if (MainWindow* window = Main_Window()) window->View()->Forget_Calibration();
  // update() only queues a paint, so the view is drawn after lineCount has been set to 0 below.
  Repaint_View();
  for (int id : {201, 202, 506}) Menu_Enable(id, false);
  // Nothing is left to save: the bar's "~Sichern" goes grey with 201.
  Bar_Enable(9801, false);
  imageStore.lineCount = 0;
}

std::uint32_t Invert_Picture() {
  const std::uint32_t lines = imageStore.lineCount.load();
  if (!imageStore.bitmap || lines == 0) return 0;
  Progress progress;
  std::vector<std::uint8_t> row(Row_Bytes());
  // Only the displayed bytes are inverted; whatever the stored row holds beyond d is written back
  // unchanged.
  const auto d = static_cast<std::size_t>(std::min<std::int32_t>(imageStore.displayScanBytes.load(), imageStore.scanBytes));
  std::uint32_t done = 0;
  for (std::uint32_t n = 1; n <= lines; ++n) {
    const std::int32_t r = imageStore.height - static_cast<std::int32_t>(n);
    Query_BitmapRows(imageStore, r, 1, imageStore.width, row.data(), row.size());
    // The complement mirrors each packed pixel within its range: at four bits 3 becomes 12, at one
    // bit 0 becomes 1.
    for (std::size_t i = 0; i < d; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
    Set_BitmapRows(imageStore, r, 1, imageStore.width, row.data(), row.size());
    done = n;
    // The row is already written when cancel is checked, so a break at n = 300 returns 300. With
    // 1000 lines that step passes 299 * 200 / 1000 = 59 as the arm position.
    if (n % kProgressEvery == 0 && !progress.Step((n - 1) * 200 / lines)) break;
  }
  Repaint_View();
  return done;
}

void Start_Resynchronise(bool on) {
  shellFlags.resyncMode = on;
  Bar_Enable(9809, false);
  Bar_Enable(9803, true);
  // Command_Reachable walks up through the parents, so whatever lies beneath these ids is locked
  // for the accelerators too while the mode is on.
  for (int id : {200, 400, 500}) Menu_Enable(id, !on);
  if (!on) {
    if (MainWindow* window = Main_Window())
      window->Setup_ScrollBars();
    Repaint_View();
  }
}

std::uint32_t Resynchronise(std::int32_t row, std::int32_t column) {
  if (!imageStore.bitmap) return 0;
  const double zoom = imageStore.zoom > 0.0f ? imageStore.zoom : 1.0;
  const auto col = static_cast<std::int64_t>(column / zoom);
  // The cut is rounded up to a whole number of four-byte groups, so it can land right of the
  // chosen column: column 100 at four bits gives (400 + 31) / 32 = 13 groups, or 52 bytes, which
  // is pixel 104.
  const std::int64_t shift = ((col * imageStore.bitsPerPixel + 31) / 32) * 4;
  const std::int64_t d = std::min<std::int32_t>(imageStore.displayScanBytes.load(), imageStore.scanBytes);
  // A cut beyond the displayed bytes is refused before a row is touched; it would also put the
  // middle of the rotation behind its end.
  if (col < 0 || shift > d) return 0;

  // Line n lies in bitmap row height − n, so counting up from row 0 starts at the bottom of the
  // picture. With a resyncKind other than 0 the rows below `row` are turned and `row` itself is
  // left alone.
  const std::int32_t last = shellFlags.resyncKind == 0 ? imageStore.height : std::clamp(row, 0, imageStore.height);
  Progress progress;
  std::vector<std::uint8_t> old(Row_Bytes());
  std::vector<std::uint8_t> rotated(Row_Bytes());
  std::uint32_t done = 0;
  for (std::int32_t r = 0; r < last; ++r) {
    Query_BitmapRows(imageStore, r, 1, imageStore.width, old.data(), old.size());
    rotated = old;
    // The byte at the cut becomes the first and the bytes before it move to the end of the
    // displayed part. The copy made above supplies the bytes from d onwards, which rotate_copy
    // does not write.
    std::rotate_copy(old.begin(), old.begin() + shift, old.begin() + d, rotated.begin());
    Set_BitmapRows(imageStore, r, 1, imageStore.width, rotated.data(), rotated.size());
    done = static_cast<std::uint32_t>(r) + 1;
    if (r % kProgressEvery == 0 && r > 0 && !progress.Step(static_cast<std::uint32_t>(r) * 200 / imageStore.height))
      break;
  }
  return done;
}

void Copy_ToClipboard() {
  const std::uint32_t lines = imageStore.lineCount.load();
  if (lines == 0 || !imageStore.bitmap) return;
  const QImage image = Picture_Image(imageStore, imageStore.displayWidth.load(), lines);
  if (image.isNull()) {
    Dos_Error_Report(8);  // not enough memory for the copy
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    Dos_Beep(1000, 100);
    return;
  }
  clipboard->setImage(image);
}

QRectF PreviewArea::Picture_Rect() const {
  const std::uint32_t lines = std::min<std::uint32_t>(imageStore.lineCount.load(), std::max(imageStore.height, 0));
  if (lines == 0 || imageStore.displayWidth.load() == 0 || width() <= 0 || height() <= 0) return QRectF();
  // A line as wide as IOC × π lines are high.
  const double across = Png_TrueWidth(currentStation.ioc == 288 ? 288 : 576);
  // The tighter direction decides: 900 lines with an across of 1800 in an area of 600 x 800 take
  // the scale 1/3 and fill 600 x 300, centred sideways and flush with the top.
  const double scale = std::min(width() / across, static_cast<double>(height()) / lines);
  const double shownWidth = across * scale;
  return QRectF((width() - shownWidth) / 2, 0, shownWidth, lines * scale);
}

void PreviewArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const QRectF target = Picture_Rect();
  if (target.isEmpty()) return;
  // A non-empty target means that height, line count and width are above 0, so the conversion to
  // unsigned and the two divisions below hold.
  const std::uint32_t lines = std::min<std::uint32_t>(imageStore.lineCount.load(), imageStore.height);
  const std::uint32_t pixels = imageStore.displayWidth.load();
  const double across = target.width() / pixels;
  const double down = target.height() / lines;
  if (across >= 1.0 && down >= 1.0) {
    painter.drawImage(target, Picture_Image(imageStore, pixels, lines));
    return;
  }
  // The averaged copy is kept between paints and rebuilt when the area's size, the line count or
  // the line width differs.
  if (scaledFor_ != size() || scaled_.lines != lines || scaled_.linePixels != pixels) {
    // A direction that would enlarge is averaged at scale 1 and stretched by drawImage: with
    // across 0.5 and down 1.2, 1800 pixels become 900 and the line scale stays at 1.
    Scaled_Reset(scaled_, pixels, static_cast<std::uint32_t>(std::lround(pixels * std::min(across, 1.0))),
                 std::min(down, 1.0), lines);
    Scaled_Update(scaled_, imageStore, lines, 0);
    scaledFor_ = size();
  }
  const QImage image = Scaled_Image(scaled_, Scaled_RowsFor(scaled_, lines));
  if (!image.isNull()) painter.drawImage(target, image);
}

QString Preview_Title() {
  const auto pixels = static_cast<int>(imageStore.displayWidth.load());
  const auto lines = static_cast<int>(imageStore.lineCount.load());
  // A picture received since the last save or load has no file yet: its
  // name is its start.
  if (!currentFileName.empty() && fileNameGeneration == pictureGeneration) {
    return QStringLiteral("%1, %2 x %3 Pixel")
        .arg(QFileInfo(QString::fromStdString(currentFileName)).fileName())
        .arg(pixels)
        .arg(lines);
  }
  const DateTime start = Reception_StartTime();
  return QString::fromStdString(String_Format(kStringPreviewTitle, start.day, start.month, start.year % 100,
                                              start.hours, start.minutes, pixels, lines));
}

void Show_PagePreview() {
  QDialog dialog(Main_Window());
  Ui::PagePreview ui;
  ui.setupUi(&dialog);
  dialog.setWindowTitle(Preview_Title());
  Centre_Window(&dialog);
  // A page's shape, as large as the screen leaves room for.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    // A screen with 1000 usable rows gives 850 − 60 = 790 for the area, hence a dialog of 578 x
    // 850. The clamp needs the form's minimum height to be no more than 1130.
    const int areaHeight = std::clamp(room.height() * 17 / 20 - 60, ui.id6001->minimumHeight(), 1130);
    dialog.resize(areaHeight * 707 / 1000 + 20, areaHeight + 60);
    // Centre_Window centred the size the form asked for, so the position is worked out again after
    // the resize.
    dialog.move(room.x() + (room.width() - dialog.width()) / 2, room.y() + (room.height() - dialog.height()) / 2);
  }
  dialog.exec();
}

void Show_ColourDepthDialog() {
  QDialog dialog(Main_Window());
  Ui::ColourDepthDialog ui;
  ui.setupUi(&dialog);
  // Button 7002 + choice; choice 4 (16 levels in four bits) has none.
  struct Button {
    QRadioButton* button;
    int choice;
    std::int32_t colourCount;
  };
  const Button buttons[] = {{ui.id7002, 0, 2},   {ui.id7003, 1, 16}, {ui.id7004, 2, 64},
                            {ui.id7005, 3, 256}, {ui.id7007, kDepthChoiceGrey, 256}};
  // 256 grey levels need all eight data bits, dithered or not.
  switch (serialPortSettings.dataBits) {
    case 5: for (QRadioButton* b : {ui.id7004, ui.id7005, ui.id7007}) b->setEnabled(false); break;
    case 6:
    case 7:
      ui.id7004->setEnabled(true);
      for (QRadioButton* b : {ui.id7005, ui.id7007}) b->setEnabled(false);
      break;
    case 8: for (QRadioButton* b : {ui.id7004, ui.id7005, ui.id7007}) b->setEnabled(true); break;
    default: break;
  }
  const int current = Depth_Choice(imageStore.colourCount, imageStore.bitsPerPixel);
  for (const Button& b : buttons) b.button->setChecked(b.choice == current);

  // The handlers capture locals by reference, which holds because exec() below keeps this function
  // running while the dialog is open.
  QObject::connect(ui.id1, &QPushButton::clicked, &dialog, [&] {
    int choice = -1;
    for (const Button& b : buttons) {
      if (!b.button->isChecked()) continue;
      choice = b.choice;
      // Greys already capped by the port's data bits stay capped.
      if (!(b.choice == current && Is_GreyDepth(imageStore.colourCount, imageStore.bitsPerPixel))) {
        imageStore.colourCount = b.colourCount;
      }
    }
    // colourCount is stored before this call, which passes on only the choice. With no button
    // checked, choice stays -1 and 0 is passed.
    Change_ColourDepth(choice + 1);
    dialog.done(1);
  });
  // Both ways out end with 1, so the result of exec() does not tell them apart; the new depth is
  // applied in the handler above.
  QObject::connect(ui.id2, &QPushButton::clicked, &dialog, [&] { dialog.done(1); });
  QObject::connect(ui.id998, &QPushButton::clicked, &dialog, [] { Help_ShowPanel(7000); });
  Centre_Window(&dialog);
  dialog.exec();
  // This runs whichever button closed the dialog, so the view goes back to the top left even if
  // the depth is unchanged.
  if (MainWindow* window = Main_Window()) {
    window->Setup_ScrollBars();
    window->View()->update();
  }
}
