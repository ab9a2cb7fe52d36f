// "~Wetterfilme" (30700): frame rate and frame size of the cloud films.
#include <QSpinBox>
#include <utility>

#include "config/gui/page_controls.h"
#include "config/gui/settings_pages.h"
#include "ui_film_page.h"

namespace {

constexpr int kFrameRate = 30701, kFirstSize = 30707, kPortrait = 30711;
struct FrameSize {
  std::uint32_t width, height;
};
// Landscape sizes in button order: entry i belongs to button kFirstSize + i, 30707 to 30710.
constexpr FrameSize kSizes[4] = {{160, 120}, {320, 240}, {640, 480}, {800, 600}};

// The size button for a stored width (either side of the frame).
int Size_Choice(std::uint32_t width) {
  // All eight numbers in the table differ, so one side is enough to find the frame: a portrait
  // film stored with width 480 matches the height of 640 x 480 and gives 2.
  for (int i = 0; i < 4; ++i) {
    if (width == kSizes[i].width || width == kSizes[i].height) return i;
  }
  return -1;
}

}  // namespace

QWidget* Build_FilmPage(NotebookPages& pages, QWidget* parent) {
  auto* page = new QWidget(parent);
  Ui::FilmPage ui;
  ui.setupUi(page);
  pages.page[kPageFilm] = page;
  ui.id30701->setRange(1, 25);
  ui.id30701->setValue(static_cast<int>(filmFrameRate));
  // Orientation is not stored by itself; it follows from which side is shorter.
  ui.id30711->setChecked(filmWidth < filmHeight);
  Check_OneOf(pages, kPageFilm, kFirstSize, 4, Size_Choice(filmWidth));
  return page;
}

void Read_FilmPage(const NotebookPages& pages, std::uint32_t& frameRate, std::uint32_t& width, std::uint32_t& height) {
  if (auto* rate = Page_Control<QSpinBox>(pages, kPageFilm, kFrameRate)) frameRate = static_cast<std::uint32_t>(rate->value());
  const int choice = Checked_OneOf(pages, kPageFilm, kFirstSize, 4);
  if (choice >= 0) {
    width = kSizes[choice].width;
    height = kSizes[choice].height;
  }
  // The table knows landscape only, so the swap has to come after the lookup: 320 x 240 with
  // portrait ticked is returned as 240 x 320.
  if (Control_Checked(pages, kPageFilm, kPortrait)) std::swap(width, height);
}
