// "So~nstiges" (30900): process priority and the automatic functions.
#include <QLabel>
#include <QSlider>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "shell/image_store.h"
#include "ui_misc_page.h"

namespace {

// The three priority buttons have consecutive ids from kFirstClass, 30902 to 30904, and are
// handled as one row by position.
constexpr int kFirstClass = 30902, kSlider = 30905, kDeltaText = 30906, kAutoSave = 30908, kWindowWidth = 30909,
              kAutoStart = 30910;
// The slider's increments lie 3 pixels apart; 9 pixels make one step of
// the delta.
constexpr int kPixelsPerIncrement = 3, kPixelsPerDelta = 9;

// The division drops the remainder, so three neighbouring increments show the same delta: 15, 16
// and 17 give 45, 48 and 51 pixels, all delta 5.
void Show_Delta(const NotebookPages& pages, int increment) {
  if (auto* text = Page_Control<QLabel>(pages, kPageMisc, kDeltaText))
    text->setText(QString::number(Slider_ArmPixels(increment) / kPixelsPerDelta));
}

}  // namespace

int Slider_ArmPixels(int increment) { return increment * kPixelsPerIncrement; }
int Slider_Increment(int armPixels) { return armPixels / kPixelsPerIncrement; }

QWidget* Build_MiscPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::MiscPage ui;
  ui.setupUi(page);
  // The page must be entered here before Check_OneOf and Show_Delta run, because both find their
  // controls through `pages`.
  pages.page[kPageMisc] = page;
  // Classes 2 to 4 become positions 0 to 2; any other stored class leaves the row unchecked.
  Check_OneOf(pages, kPageMisc, kFirstClass, 3, priorityChoice.priorityClass - 2);
  ui.id30905->setValue(Slider_Increment(priorityChoice.priorityDelta * kPixelsPerDelta));
  // The slider was set before its signal is connected, so the label needs this first text by hand.
  Show_Delta(pages, ui.id30905->value());
  ui.id30908->setChecked(autoSave == 1);
  ui.id30909->setChecked(imageStore.lineBlitPoints == 4);
  ui.id30910->setChecked(autoStart == 1);
  QObject::connect(ui.id30905, &QSlider::valueChanged, page, [&pages](int increment) { Show_Delta(pages, increment); });
  return page;
}

MiscChoice Read_MiscPage(const NotebookPages& pages) {
  MiscChoice misc{};
  const int coarse = Checked_OneOf(pages, kPageMisc, kFirstClass, 3);
  // With no button checked the class falls back to 2, the first of the row.
  misc.priority.priorityClass = static_cast<std::uint8_t>(2 + (coarse >= 0 ? coarse : 0));
  auto* slider = Page_Control<QSlider>(pages, kPageMisc, kSlider);
  misc.priority.priorityDelta = static_cast<std::uint8_t>(Slider_ArmPixels(slider != nullptr ? slider->value() : 0) / kPixelsPerDelta);
  misc.autoSave = Control_Checked(pages, kPageMisc, kAutoSave) ? 1 : 0;
  misc.windowWidth = Control_Checked(pages, kPageMisc, kWindowWidth);
  misc.autoStart = Control_Checked(pages, kPageMisc, kAutoStart) ? 1 : 0;
  return misc;
}
